// The decoder thread, its run loop and the per-frame steps: ramp, the song's position in its own
// frames, song end, fades and the crossfade point.

#include <fmt/format.h>

#include <common/log.hpp>
#include <common/panic.hpp>
#include <utility>

#include "media/output_format.hpp"
#include "player_backend/decoder_impl.hpp"
#include "player_backend/fade.hpp"

namespace vellplayer::player_backend {

namespace log = common::log;

std::string_view message(DecoderError error) noexcept {
    switch (error) {
        case DecoderError::ControllerDisconnected: return "Controller disconnected";
        case DecoderError::WriterDisconnected: return "Writer disconnected";
        case DecoderError::NoSong: return "No current song";
        case DecoderError::NoStartTime: return "No start time";
        case DecoderError::StartReplyDropped: return "Start time request dropped";
    }
    std::unreachable();
}

common::JoinHandle spawn_decoder(DecoderChannels channels) {
    std::string name = fmt::format("decoder{}", channels.id);
    return common::spawn(std::move(name), [channels = std::move(channels)]() mutable {
        Decoder decoder(std::move(channels));
        decoder.run_loop();
    });
}

Decoder::Decoder(DecoderChannels channels, NowFn now)
    : controller_tx_(std::move(channels.controller_tx)),
      controller_rx_(std::move(channels.controller_rx)),
      writer_tx_(std::move(channels.writer_tx)),
      queue_(std::move(channels.queue)),
      id_(channels.id),
      now_(std::move(now)),
      coin_(std::random_device{}()) {}

void Decoder::run_loop() {
    log::debug(decoder_target, "Starting decoder {} core loop", id_);
    if (!deliver_controller(decoder_event::Started{})) {
        log::error(decoder_target, "Failed to send confirm running to controller");
        return;
    }
    for (;;) {
        if (!current_song_) {
            auto msg = controller_rx_.recv();
            if (!msg) {
                log::error(decoder_target, "Controller disconnected from decoder {}", id_);
                break;
            }
            if (!handle_controller_msg(std::move(*msg))) {
                log::error(decoder_target, "Failed to handle controller message");
                break;
            }
        } else if (!get_frame()) {
            log::error(decoder_target, "Failed to process frame");
            break;
        }
    }
    log::warn(decoder_target, "Decoder {} core loop exited", id_);
}

// A thread cannot abandon a decode once it has begun, so the race between the next command and the
// next frame is settled before it: a fair coin decides whether this pass looks for a command
// first, so that neither a stream of commands nor the always-ready frames starve the other. A
// command that arrived while a frame was decoded goes first in the next pass, so it never waits
// behind more than one decode.
std::expected<void, DecoderError> Decoder::get_frame() {
    if (!current_song_) {
        log::error(decoder_target,
                   "Decoder {} tried to process frame with no song after validating one was there",
                   id_);
        return std::unexpected(DecoderError::NoSong);
    }
    const bool command_first = command_waited_ || std::bernoulli_distribution(0.5)(coin_);
    command_waited_ = false;
    if (command_first) {
        auto received = controller_rx_.try_recv();
        if (received || received.error() == common::RecvError::Closed) {
            return command_step(std::move(received));
        }
    }
    auto result = frame_step();
    command_waited_ = controller_rx_.ready();
    return result;
}

std::expected<void, DecoderError> Decoder::command_step(
    std::expected<ControllerDecoderMsg, common::RecvError> received) {
    log::trace(decoder_target, "Decoder {} received controller message inside process frame", id_);
    if (!received) {
        log::error(decoder_target, "Controller disconnected from decoder {}", id_);
        return std::unexpected(DecoderError::ControllerDisconnected);
    }
    auto handled = handle_controller_msg(std::move(*received));
    if (!handled) log::error(decoder_target, "Failed to handle controller message");
    return handled;
}

std::expected<void, DecoderError> Decoder::frame_step() {
    auto frame = current_song_->media->get_next_frame();
    if (!frame) {
        log::trace(decoder_target, "Decoder {} found no next frame", id_);
        return end_song();
    }
    // A read that outlasted the blocks on their way to the writer (a slow card): the writer has
    // run dry of this decoder and stopped waiting for it, and the controller no longer counts it
    // as heard. Its sound comes back as a song's first block does, at the level asked for
    // meanwhile, taken at once.
    if (first_block_sent_ && fade::since(last_block_at_, now()) > silence_limit) {
        log::debug(decoder_target,
                   "Decoder {} was silent - taking its commands before the next block", id_);
        first_block_sent_ = false;
        finish_ramp();
    }
    if (!first_block_sent_) {
        auto still_current = first_block();
        if (!still_current) return std::unexpected(still_current.error());
        if (!*still_current) return {};
    }
    auto shaped = process_frame(std::move(*frame));
    if (!shaped) {
        common::panic(
            fmt::format("Decoder {} could not process a frame: {}", id_, message(shaped.error())));
    }
    if (!*shaped) return {};
    if (!writer_tx_.send(block_msg::Data{std::move(**shaped), confirmed_request_})) {
        log::error(decoder_target, "Failed to send frame to writer");
        return std::unexpected(DecoderError::WriterDisconnected);
    }
    last_block_at_ = now();
    return {};
}

std::expected<std::optional<Frame>, DecoderError> Decoder::process_frame(Frame frame) {
    if (!position_.start_time) {
        log::error(decoder_target, "Decoder {} has no start time", id_);
        return std::unexpected(DecoderError::NoStartTime);
    }
    const float gain = calculate_max_volume();
    const Duration elapsed = calculate_elapsed();
    const Duration duration = song_duration();
    if (elapsed > duration) {
        log::trace(decoder_target, "Decoder {} finished skip process", id_);
        // The frame lies past the song's end, where its fade-out has reached silence; it is not
        // sent, so the writer plays every block up to this decoder's Deactivate and none after.
        if (auto ended = end_song(); !ended) {
            common::panic(
                fmt::format("Decoder {} could not end its song: {}", id_, message(ended.error())));
        }
        return std::nullopt;
    }
    apply_fade_volume(frame, elapsed, gain, duration);
    count_frame(frame);
    first_block_sent_ = true;
    if (id_ != message_decoder && !crossfade_sent_ &&
        fade::crossfade_point_reached(elapsed, duration, crossfade_)) {
        crossfade_trigger(elapsed);
    }
    return frame;
}

std::expected<bool, DecoderError> Decoder::first_block() {
    const std::uint32_t epoch = song_epoch_;
    while (controller_rx_.ready()) {
        if (auto handled = command_step(controller_rx_.try_recv()); !handled) {
            return std::unexpected(handled.error());
        }
        if (!current_song_ || song_epoch_ != epoch) return false;
    }
    if (id_ != message_decoder) {
        send_controller(decoder_event::Sounding{volume_request_}, "sounding");
    }
    return true;
}

// The ramp only moves while frames are processed: a ramp left running by an idle or paused
// decoder ends, with its report, at the first frame after more than the ramp length.
float Decoder::calculate_max_volume() {
    if (!ramp_start_) return volume_;
    const fade::RampStep step = fade::ramp_gain(volume_, target_volume_,
                                                fade::since(*ramp_start_, now()));
    if (step.ended) {
        ramp_start_.reset();
        volume_ = target_volume_;
        confirm_volume();
    }
    return step.gain;
}

// A decoder that stops sending frames (its song ended, was cleaned up or paused) would hold a
// running ramp, and its report, until it next plays: the controller's duck waits for that report,
// so a message asked for as the music stops would not play until the music came back. The
// silent decoder takes its target volume at once instead.
void Decoder::finish_ramp() {
    if (!ramp_start_) return;
    ramp_start_.reset();
    volume_ = target_volume_;
    confirm_volume();
}

void Decoder::confirm_volume() {
    confirmed_request_ = volume_request_;
    send_controller(decoder_event::VolumeFade{volume_request_}, "volume fade");
}

Duration Decoder::calculate_elapsed() const {
    std::optional<Duration> since_skip;
    if (skip_frames_) since_skip = fade::frames_duration(*skip_frames_);
    return fade::elapsed(fade::frames_duration(position_.played_frames), since_skip,
                         song_duration(), fade_out_);
}

void Decoder::count_frame(const Frame& frame) {
    const auto frames = static_cast<std::uint64_t>(frame.size() / media::output_channels);
    position_.played_frames += frames;
    if (skip_frames_) *skip_frames_ += frames;
}

void Decoder::apply_fade_volume(Frame& frame, Duration elapsed, float gain,
                                Duration duration) const {
    fade::apply_gain(frame, fade::fade_factor(elapsed, duration, fade_in_, fade_out_), gain);
}

void Decoder::crossfade_trigger(Duration elapsed) {
    log::debug(decoder_target, "Decoder {} sending start crossfade with {} seconds left in song {}",
               id_, fade::whole_seconds(fade::saturating_sub(song_duration(), elapsed)),
               current_song_->title);
    crossfade_sent_ = true;
    send_controller(decoder_event::StartCrossfade{song_epoch_}, "start crossfade");
}

Duration Decoder::song_duration() const {
    if (!position_.duration)
        common::panic(fmt::format("Decoder {} has a song without a duration", id_));
    return *position_.duration;
}

bool Decoder::deliver_controller(DecoderControllerMsg msg) {
    return controller_tx_.send(std::move(msg)).has_value();
}

void Decoder::send_controller(DecoderControllerMsg msg, std::string_view what) {
    if (!deliver_controller(std::move(msg))) {
        common::panic(fmt::format("Decoder {} failed to send {} to controller: {}", id_, what,
                                  common::send_closed_text));
    }
}

void Decoder::send_writer(DecoderWriterMsg msg, std::string_view what) {
    if (!writer_tx_.send(std::move(msg))) {
        common::panic(fmt::format("Decoder {} failed to send {} to writer: {}", id_, what,
                                  common::send_closed_text));
    }
}

}  // namespace vellplayer::player_backend
