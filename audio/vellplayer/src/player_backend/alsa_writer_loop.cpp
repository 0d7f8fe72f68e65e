// The writer task: start-up, the loop by state, and the handling of controller and decoder
// messages.

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "player_backend/alsa_writer.hpp"
#include "player_backend/decoder.hpp"

namespace vellplayer::player_backend {

namespace {

constexpr const char* recv_closed_text = "receiving on a closed channel";

}  // namespace

common::JoinHandle spawn_alsa_writer(AlsaWriter writer) {
    return common::spawn("alsa_writer", [w = std::move(writer)]() mutable { w.run(); });
}

void AlsaWriter::run() {
    common::log::trace(alsa_writer_target, "Setting PCM hardware parameters");
    if (!update_hardware_params()) {
        common::log::error(alsa_writer_target, "Failed to set PCM hardware parameters");
    }
    common::log::debug(alsa_writer_target, "Starting alsa writer core loop");
    if (!controller_tx_.send(writer_report::Started{})) {
        common::log::error(alsa_writer_target,
                           "Writer to Controller message channel closed on start: {}",
                           common::send_closed_text);
        return;
    }
    run_loop();
}

// Every pass reads the controller's channel and every decoder's channel, whatever the state:
// the state follows from the decoders' parts, so no message is held back for a later pass that
// might never come, and a decoder is never left blocked behind a writer that does not read it.
void AlsaWriter::run_loop() {
    for (;;) {
        if (state_kind() == WriterStateKind::Asleep) {
            common::log::trace(alsa_writer_target,
                               "Writer waiting for wake message from controller");
            wait_for_message();
        }
        switch (pass()) {
            case PassOutcome::Continue: continue;
            case PassOutcome::WaitForMessage: wait_for_message(); continue;
            case PassOutcome::WaitForDrainEnd:
                wait_for_message(idle_.drain_start + drain_length + std::chrono::nanoseconds(1));
                continue;
            case PassOutcome::End: return;
        }
    }
}

PassOutcome AlsaWriter::pass() {
    if (!take_controller_msgs()) return PassOutcome::End;
    const bool took_message = check_decoders_with_timeout();
    if (state_kind() == WriterStateKind::Asleep) return PassOutcome::Continue;
    // Awake, nothing is written until a decoder starts.
    if (state_kind() == WriterStateKind::Awake) {
        return took_message ? PassOutcome::Continue : PassOutcome::WaitForMessage;
    }
    // Nothing was written before the drain, so its silence blocks are empty and would not pace
    // the loop: wait for the drain's end (or a message) instead.
    if (state_kind() == WriterStateKind::Draining && last_write_len_ == 0 &&
        now_() - idle_.drain_start <= drain_length) {
        return PassOutcome::WaitForDrainEnd;
    }
    auto written = hold_message_over_loud_music() ? write_without_message() : write();
    if (written) return PassOutcome::Continue;
    switch (written.error().kind) {
        case errors::AlsaWriteError::Kind::NoData:
            // Running with nothing to write: sleep until a message comes rather than poll.
            return took_message ? PassOutcome::Continue : PassOutcome::WaitForMessage;
        case errors::AlsaWriteError::Kind::DataLengthMismatch:
            // The write step logged this line already; the second one is kept as it was.
            common::log::error(alsa_writer_target, "Data length mismatch when writing to alsa");
            return PassOutcome::End;
        case errors::AlsaWriteError::Kind::Alsa:
            common::log::error(alsa_writer_target, "Alsa error when writing in state: [{}] - {}",
                               device_state_name(), written.error().alsa.display());
            return PassOutcome::End;
    }
    std::unreachable();
}

bool AlsaWriter::hold_message_over_loud_music() {
    if (buffers_[message_decoder].empty()) return false;
    std::array<bool, 2> loud{};
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] = !buffers_[i].empty() && levels_[i] < under_[i];
    }
    if (!loud[0] && !loud[1]) {
        message_heard_ = true;
        return false;
    }
    if (!message_heard_) return true;
    for (std::size_t i = 0; i < loud.size(); ++i) {
        if (loud[i]) buffers_[i].clear();
    }
    return false;
}

std::expected<void, errors::AlsaWriteError> AlsaWriter::write_without_message() {
    Frame held = std::move(buffers_[message_decoder]);
    buffers_[message_decoder].clear();
    auto written = write();
    buffers_[message_decoder] = std::move(held);
    return written;
}

bool AlsaWriter::take_controller_msgs() {
    const bool asleep = state_kind() == WriterStateKind::Asleep;
    for (;;) {
        auto msg = controller_rx_.try_recv();
        if (msg) {
            handle_controller_msg(*msg);
            continue;
        }
        if (msg.error() == common::RecvError::Empty) return true;
        if (asleep) {
            common::log::error(alsa_writer_target, "Controller writer channel closed");
        } else {
            common::log::error(alsa_writer_target, "Controller writer channel closed: {}",
                               recv_closed_text);
        }
        common::log::warn(alsa_writer_target, "Alsa writer core loop exited");
        return false;
    }
}

void AlsaWriter::wait_for_message(std::optional<Instant> deadline) {
    // Only the channels that the next pass reads: a pass stops at the first closed decoder
    // channel, and a closed channel would end every wait at once.
    std::vector<common::Selectable*> branches{&controller_rx_};
    for (std::size_t i = 0; i < decoder_rx_.size() && !decoder_closed_[i]; ++i) {
        branches.push_back(&decoder_rx_[i]);
    }
    common::Select select(std::move(branches));
    if (deadline) {
        (void)select.wait_until(0, *deadline);
    } else {
        (void)select.wait(0);
    }
}

bool AlsaWriter::check_decoders_with_timeout() {
    bool took_message = false;
    for (std::size_t i = 0; i < decoder_rx_.size(); ++i) {
        // A block held back from the last pass is mixed first.
        if (!buffers_[i].empty()) continue;
        // Only a running writer waits: it has blocks of the active decoders to mix.
        const bool waits = active(i) && running();
        auto msg = waits ? decoder_rx_[i].recv_until(Clock::now() + decoder_timeout_)
                         : decoder_rx_[i].try_recv();
        if (msg) {
            took_message = true;
            handle_decoder_msg(std::move(*msg), i);
            continue;
        }
        if (msg.error() == common::RecvError::Closed) {
            decoder_closed_[i] = true;
            if (waits) {
                common::log::error(alsa_writer_target, "Decoder {} channel closed", i);
            } else {
                common::log::error(alsa_writer_target, "Decoder {} channel closed: {}", i,
                                   recv_closed_text);
            }
            return took_message;
        }
        if (waits) time_out_decoder(i);
    }
    return took_message;
}

void AlsaWriter::time_out_decoder(std::size_t i) {
    // The text is kept as it is; its "10ms" is late_decoder_timeout.
    static_assert(late_decoder_timeout == std::chrono::milliseconds(10));
    common::log::warn(alsa_writer_target, "Decoder {} did not send data after 10ms... deactivating",
                      i);
    end_part(i, Part::TimedOut);
    // The controller only logs the report, so a full channel drops it rather than wait: the
    // controller may itself be waiting for a decoder that waits for this writer.
    auto sent = controller_tx_.try_send(writer_report::DecoderTimedOut{i});
    if (!sent && sent.error().kind == common::TrySendErrorKind::Closed) {
        common::log::error(alsa_writer_target, "Writer to Controller message channel closed: {}",
                           common::send_closed_text);
    }
}

void AlsaWriter::activate_part(std::size_t i) {
    const bool was_running = running();
    parts_[i] = Part::Active;
    if (was_running) return;
    if (idle_.kind == WriterStateKind::Draining) {
        common::log::debug(alsa_writer_target, "Writer leaving drain for a decoder that started");
    }
    idle_ = WriterState::asleep();
}

void AlsaWriter::end_part(std::size_t i, Part part) {
    const bool was_running = running();
    parts_[i] = part;
    if (was_running && none_active()) idle_ = WriterState::draining(now_());
}

// The controller's only message, Wake. Every state reads every decoder, so a decoder that is
// activated or resumed after it starts the writer by its own message; a sleeping writer that takes
// the Wake is awake and waits for it. The controller sends one Wake for each report that the
// writer fell asleep, and the decoder it announces may reach the writer first: the first Wake
// since the writer fell asleep is answered in any state, and only a second one finds it already
// awake.
struct AlsaWriter::ControllerMsgHandler {
    AlsaWriter& writer;

    void operator()(ControllerWriterMsg) const {
        if (writer.woken_) {
            common::log::warn(alsa_writer_target,
                              "Received wake message from controller whilst already awake");
            return;
        }
        writer.woken_ = true;
        common::log::debug(alsa_writer_target, "Received wake message from controller");
        if (writer.state_kind() == WriterStateKind::Asleep) writer.idle_ = WriterState::awake();
        // The controller only logs the answer; a full channel drops it rather than wait.
        auto sent = writer.controller_tx_.try_send(writer_report::Awake{});
        if (!sent && sent.error().kind == common::TrySendErrorKind::Closed) {
            common::panic(
                "Failed to tell the controller that the writer is awake: SendError { .. }");
        }
    }
};

struct AlsaWriter::DecoderMsgHandler {
    AlsaWriter& writer;
    std::size_t i;  // the decoder that sent the message

    void operator()(const block_msg::Activate& msg) const {
        if (writer.active(i)) {
            common::log::warn(alsa_writer_target,
                              "Received activate message from decoder {} whilst already active", i);
            return;
        }
        common::log::debug(alsa_writer_target, "Received activate message from decoder {}", i);
        if (i == message_decoder) {
            writer.under_ = msg.under;
            writer.message_heard_ = false;
        }
        if (writer.none_active()) install_format(msg.sample_rate, msg.channels);
        writer.activate_part(i);
    }

    // The first decoder to start sets the device's format. A stream still running (the end of
    // the last song and the drain's silence, or a decoder that is late) keeps playing when the
    // format is the one it has: stopping it would cut off what it holds.
    void install_format(std::uint32_t rate, std::uint32_t channels) const {
        if (writer.stream_running()) {
            if (rate == writer.sample_rate_ && channels == writer.channels_) return;
            common::expect_ok(alsa::check("snd_pcm_drop", ::snd_pcm_drop(writer.pcm_.get())),
                              "Failed to stop the PCM device for a new format",
                              [](const errors::AlsaError& e) { return e.debug(); });
        }
        common::expect_ok(writer.prepare_device(), "Failed to prepare the PCM device for a decoder",
                          [](const errors::AlsaError& e) { return e.debug(); });
        writer.set_format(rate, channels);
    }

    void operator()(const block_msg::Deactivate&) const {
        if (writer.parts_[i] == Part::Inactive) {
            common::log::warn(alsa_writer_target,
                              "Received deactivate message from decoder {} whilst already inactive",
                              i);
            return;
        }
        common::log::debug(alsa_writer_target, "Received deactivate message from decoder {}", i);
        writer.end_part(i, Part::Inactive);
    }

    void operator()(block_msg::Data& msg) const {
        if (writer.parts_[i] == Part::TimedOut) {
            common::log::debug(alsa_writer_target,
                               "Decoder {} sent data after its time-out - reactivating", i);
            // While it was late the stream may have run dry, or drained and stopped.
            common::expect_ok(writer.prepare_device(),
                              "Failed to prepare the PCM device for a late decoder",
                              [](const errors::AlsaError& e) { return e.debug(); });
            writer.activate_part(i);
        }
        if (!writer.active(i)) {
            common::log::warn(alsa_writer_target,
                              "Received data message from decoder {} whilst inactive", i);
            return;
        }
        writer.buffers_[i] = std::move(msg.frame);
        writer.levels_[i] = msg.level;
    }

    void operator()(const block_msg::Resume&) const {
        if (writer.active(i)) {
            common::log::warn(alsa_writer_target,
                              "Received resume message from decoder {} whilst active", i);
            return;
        }
        common::log::debug(alsa_writer_target, "Received resume message from decoder {}", i);
        if (auto r = writer.prepare_device(); !r) {
            common::log::error(alsa_writer_target,
                               "Failed to prepare PCM for resume in state: [{}]",
                               writer.device_state_name());
            common::panic(r.error().display());
        }
        writer.activate_part(i);
    }

    void operator()(const block_msg::Pause&) const {
        if (writer.parts_[i] == Part::Inactive) {
            common::log::warn(alsa_writer_target,
                              "Received pause message from decoder {} whilst inactive", i);
            return;
        }
        common::log::trace(alsa_writer_target, "Received pause message from decoder {}", i);
        if (::snd_pcm_state(writer.pcm_.get()) != SND_PCM_STATE_RUNNING) {
            common::log::warn(alsa_writer_target, "Was not in run state - in state: [{}]",
                              writer.device_state_name());
        }
        // A decoder still playing (a message, or the last song's fade-out) is read on and heard.
        const bool was_running = writer.running();
        writer.end_part(i, Part::Inactive);
        if (was_running && writer.state_kind() == WriterStateKind::Draining) {
            common::log::debug(alsa_writer_target, "Writer starting drain sequence for pause");
        }
    }
};

void AlsaWriter::handle_controller_msg(ControllerWriterMsg msg) {
    ControllerMsgHandler{*this}(msg);
}

void AlsaWriter::handle_decoder_msg(DecoderWriterMsg msg, std::size_t index) {
    std::visit(DecoderMsgHandler{*this, index}, msg);
}

}  // namespace vellplayer::player_backend
