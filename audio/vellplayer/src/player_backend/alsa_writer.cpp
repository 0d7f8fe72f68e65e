// The writer's device: opening, hardware parameters and one write step.

#include "player_backend/alsa_writer.hpp"

#include <cerrno>
#include <utility>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "player_backend/mix.hpp"

namespace vellplayer::player_backend {

// The device is opened but has no hardware parameters yet; update_hardware_params installs them.
// current_params_ is only a scratch object for reading them back.
AlsaWriter::AlsaWriter(alsa::PcmHandle pcm, alsa::HwParams current_params,
                       common::Receiver<ControllerWriterMsg> controller_rx,
                       common::Sender<WriterControllerMsg> controller_tx,
                       DecoderWriterReceivers decoder_rx)
    : pcm_(std::move(pcm)),
      controller_rx_(std::move(controller_rx)),
      controller_tx_(std::move(controller_tx)),
      decoder_rx_(std::move(decoder_rx)),
      current_params_(std::move(current_params)) {}

// Runs on the caller's thread, so a device that cannot be opened, or a parameter object that
// cannot be allocated, panics there after logging.
AlsaWriter make_alsa_writer(common::Receiver<ControllerWriterMsg> controller_rx,
                            common::Sender<WriterControllerMsg> controller_tx,
                            DecoderWriterReceivers decoder_rx) {
    auto pcm = alsa::open_playback("default");
    if (!pcm) {
        common::log::error(alsa_writer_target, "Failed to open alsa device");
        common::panic("Alsa Error: " + pcm.error().display());
    }
    auto params = alsa::alloc_hw_params();
    if (!params) common::panic("Alsa Error: " + params.error().display());
    return AlsaWriter(std::move(*pcm), std::move(*params), std::move(controller_rx),
                      std::move(controller_tx), std::move(decoder_rx));
}

// Each setting narrows the parameter object only; nothing reaches the device until
// snd_pcm_hw_params commits it at the end. Direction 0 asks for the rate exactly, so a device
// without that rate refuses.
std::expected<void, errors::AlsaError> AlsaWriter::update_hardware_params() {
    common::log::trace(alsa_writer_target, "Updating PCM hardware parameters");
    auto params = alsa::alloc_hw_params();
    if (!params) return std::unexpected(params.error());
    snd_pcm_t* p = pcm_.get();
    snd_pcm_hw_params_t* hw = params->get();
    // The first call that fails ends the sequence; `params` is freed on every path.
    if (auto r = alsa::check("snd_pcm_hw_params_any", ::snd_pcm_hw_params_any(p, hw)); !r) return r;
    if (auto r = alsa::check("snd_pcm_hw_params_set_channels",
                             ::snd_pcm_hw_params_set_channels(p, hw, channels_));
        !r) {
        return r;
    }
    if (auto r = alsa::check("snd_pcm_hw_params_set_rate",
                             ::snd_pcm_hw_params_set_rate(p, hw, sample_rate_, 0));
        !r) {
        return r;
    }
    if (auto r = alsa::check("snd_pcm_hw_params_set_format",
                             ::snd_pcm_hw_params_set_format(p, hw, SND_PCM_FORMAT_S16_LE));
        !r) {
        return r;
    }
    if (auto r = alsa::check("snd_pcm_hw_params_set_access",
                             ::snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED));
        !r) {
        return r;
    }
    if (auto r = alsa::check("snd_pcm_hw_params", ::snd_pcm_hw_params(p, hw)); !r) return r;
    common::log::debug(alsa_writer_target,
                       "PCM hardware parameters updated: sample rate: {}, channels: {}",
                       sample_rate_, channels_);
    return {};
}

// Example: going from 44100 Hz stereo to 48000 Hz mono first tries 48000 Hz stereo, then 48000 Hz
// mono. Each try logs its own failure.
void AlsaWriter::set_format(std::uint32_t rate, std::uint32_t channels) {
    sample_rate_ = rate;
    install_parameters();
    channels_ = channels;
    install_parameters();
}

// A failure is only logged, not returned, so callers go on writing with whatever the device last
// accepted.
void AlsaWriter::install_parameters() {
    if (auto r = update_hardware_params(); !r) {
        common::log::error(
            alsa_writer_target,
            "Failed to set PCM hardware parameters - sample rate: {}, channels: {} - "
            "Alsa Error: {}",
            sample_rate_, channels_, r.error().display());
    }
}

// now_ is the replaceable clock, so a test clock also decides when a drain ends.
std::expected<void, errors::AlsaWriteError> AlsaWriter::write() { return write_at(now_()); }

// An empty optional means the drain ended and the writer fell asleep: nothing is written, and that
// counts as success.
std::expected<void, errors::AlsaWriteError> AlsaWriter::write_at(Instant now) {
    auto block = next_block(now);
    if (!block) return std::unexpected(block.error());
    if (!*block) return {};
    return write_block(**block);
}

std::expected<std::optional<Frame>, errors::AlsaWriteError> AlsaWriter::next_block(Instant now) {
    using errors::AlsaWriteError;
    const bool draining = state_kind() == WriterStateKind::Draining;

    // No value means the three buffers hold different lengths.
    const auto n = mix::common_length(buffers_);
    if (!n) {
        // The loop logs the same line again as it ends (alsa_writer_loop.cpp): both are kept.
        common::log::error(alsa_writer_target, "Data length mismatch when writing to alsa");
        return std::unexpected(AlsaWriteError::length_mismatch());
    }
    // While draining, empty buffers are fine: silence is written instead of the mix.
    if (*n == 0 && !draining) return std::unexpected(AlsaWriteError::no_data());

    Frame block = mix::mix(buffers_, *n);
    // Buffers are emptied so that each decoder block is mixed once only.
    for (Frame& b : buffers_) b.clear();

    if (draining) {
        // Strictly greater: a drain exactly drain_length old still writes one more block of
        // silence.
        if (now - idle_.drain_start > drain_length) {
            fall_asleep();
            return std::nullopt;
        }
        // Silence the length of the last block written keeps the blocking write pacing the drain.
        // Example: last block 2048 samples gives 2048 zeros per pass. A zero length gives an empty
        // block.
        block.assign(last_write_len_, 0);
    }
    // Silence blocks also set this length, so every block in a drain has the same size.
    last_write_len_ = block.size();
    if (block_watcher_) block_watcher_(block);
    return block;
}

std::expected<void, errors::AlsaWriteError> AlsaWriter::write_block(const Frame& block) {
    using errors::AlsaWriteError;
    snd_pcm_format_t format{};
    // The parameters are read back before every write, because the sample type of the block is
    // fixed at int16.
    if (auto r = alsa::check("snd_pcm_hw_params_current",
                             ::snd_pcm_hw_params_current(pcm_.get(), current_params_.get()));
        !r) {
        return std::unexpected(AlsaWriteError::from(r.error()));
    }
    if (auto r = alsa::check("snd_pcm_hw_params_get_format",
                             ::snd_pcm_hw_params_get_format(current_params_.get(), &format));
        !r) {
        return std::unexpected(AlsaWriteError::from(r.error()));
    }
    if (format != SND_PCM_FORMAT_S16_LE) {
        // "io_xx" is the name this error has always carried in the writer's reports; it is kept.
        return std::unexpected(AlsaWriteError::from(errors::AlsaError{"io_xx", EOPNOTSUPP}));
    }

    // Example: 2048 samples at 2 channels are 4096 bytes, which is 1024 frames.
    const auto frames = static_cast<snd_pcm_uframes_t>(::snd_pcm_bytes_to_frames(
        pcm_.get(), static_cast<ssize_t>(block.size() * sizeof(std::int16_t))));
    auto written = ::snd_pcm_writei(pcm_.get(), block.data(), frames);
    // Only these two codes get a recover and one retry. The silent flag 1 keeps ALSA from printing
    // the error itself.
    if (written == -EPIPE || written == -ESTRPIPE) {
        // An underrun (the device ran dry: a loaded CPU, a slow SD card) or a suspend stops
        // the stream until it is prepared again. Recover as players do and write the block
        // again, so one late block costs a gap, not all sound; a retry that fails again ends
        // the writer like any other write error.
        const errors::AlsaError met{"snd_pcm_writei", static_cast<int>(-written)};
        common::log::warn(alsa_writer_target,
                          "Recovering from alsa error when writing in state: [{}] - {}",
                          device_state_name(), met.display());
        if (auto r = alsa::check("snd_pcm_recover",
                                 ::snd_pcm_recover(pcm_.get(), static_cast<int>(written), 1));
            !r) {
            return std::unexpected(AlsaWriteError::from(r.error()));
        }
        written = ::snd_pcm_writei(pcm_.get(), block.data(), frames);
    }
    // A negative count from the first write (any other code) or from the retry ends here.
    if (written < 0) {
        return std::unexpected(
            AlsaWriteError::from(errors::AlsaError{"snd_pcm_writei", static_cast<int>(-written)}));
    }
    return {};
}

void AlsaWriter::fall_asleep() {
    common::log::debug(alsa_writer_target, "Setting writer to asleep after drain");
    idle_ = WriterState::asleep();
    // Cleared so that the next Wake after this sleep is taken as the first one.
    woken_ = false;
    // Drop stops the device at once and discards frames it still holds.
    common::expect_ok(alsa::check("snd_pcm_drop", ::snd_pcm_drop(pcm_.get())),
                      "Failed to stop the PCM device after the drain",
                      [](const errors::AlsaError& e) { return e.debug(); });
    // The controller only notes it (its next start sends a Wake); a full channel drops it rather
    // than wait, as for every report of the writer.
    auto sent = controller_tx_.try_send(writer_report::Asleep{});
    // A full channel drops the report without logging; only a closed channel is logged.
    if (!sent && sent.error().kind == common::TrySendErrorKind::Closed) {
        common::log::error(alsa_writer_target, "Writer to Controller message channel closed: {}",
                           common::send_closed_text);
    }
}

// A draining stream also counts as running, because it would refuse snd_pcm_prepare too.
bool AlsaWriter::stream_running() const {
    const snd_pcm_state_t now = ::snd_pcm_state(pcm_.get());
    return now == SND_PCM_STATE_RUNNING || now == SND_PCM_STATE_DRAINING;
}

std::expected<void, errors::AlsaError> AlsaWriter::prepare_device() {
    if (stream_running()) return {};
    return alsa::check("snd_pcm_prepare", ::snd_pcm_prepare(pcm_.get()));
}

// Used in log lines, such as the recovery warning in write_block.
std::string_view AlsaWriter::device_state_name() const {
    return alsa::state_name(::snd_pcm_state(pcm_.get()));
}

}  // namespace vellplayer::player_backend
