// The controller's commands to a decoder, and the pause, resume, restart and skip steps.

#include <fmt/format.h>

#include <common/log.hpp>
#include <common/text.hpp>
#include <utility>

#include "player_backend/decoder_impl.hpp"
#include "player_backend/fade.hpp"

namespace vellplayer::player_backend {

namespace log = common::log;
namespace cmd = controller_decoder_msg;
namespace cmsg = decoder_controller_msg;
namespace wmsg = decoder_writer_msg;

namespace {

template <typename... Arms>
struct Overloaded : Arms... {
    using Arms::operator()...;
};

}  // namespace

std::expected<void, DecoderError> Decoder::handle_controller_msg(ControllerDecoderMsg msg) {
    using Result = std::expected<void, DecoderError>;
    return std::visit(
        Overloaded{
            [&](cmd::Activate&) -> Result {
                if (is_active()) {
                    log::warn(decoder_log_target, "Decoder {} tried to activate while already active",
                              id_);
                } else {
                    activate_decoder();
                }
                return {};
            },
            [&](cmd::SetFadeIn& m) -> Result {
                log::trace(decoder_log_target, "Decoder {} setting fade in to {}", id_,
                           common::duration_debug(m.duration));
                fade_in_ = m.duration;
                return {};
            },
            [&](cmd::SetFadeOut& m) -> Result {
                log::trace(decoder_log_target, "Decoder {} setting fade out to {}", id_,
                           common::duration_debug(m.duration));
                fade_out_ = m.duration;
                return {};
            },
            [&](cmd::SetCrossfade& m) -> Result {
                log::trace(decoder_log_target, "Decoder {} setting crossfade to {}", id_,
                           common::duration_debug(m.duration));
                crossfade_ = m.duration;
                return {};
            },
            [&](cmd::SetVolume& m) -> Result {
                log::trace(decoder_log_target, "Decoder {} setting volume to {}", id_,
                           common::float_text(m.volume));
                set_volume(m.volume);
                return {};
            },
            [&](cmd::Skip&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received skip message", id_);
                skip();
                return {};
            },
            [&](cmd::Pause&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received pause message", id_);
                if (!is_active()) return {};
                return pause();
            },
            [&](cmd::Play&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received play message", id_);
                resume();
                return {};
            },
            [&](cmd::CleanUp&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received clean up message", id_);
                cleanup();
                return {};
            },
            [&](cmd::PlayMsg& m) -> Result {
                log::trace(decoder_log_target, "Decoder {} received play message", id_);
                if (is_active()) {
                    log::warn(decoder_log_target, "Decoder {} tried to play song while already active",
                              id_);
                    return {};
                }
                current_song_ = std::move(m.item);
                activate_decoder();
                return {};
            },
            [&](cmd::GetCurrentSongStart& m) -> Result {
                log::trace(decoder_log_target,
                           "Decoder {} received get current song start message", id_);
                return reply_start(std::move(m.reply));
            },
            [&](cmd::RestartSong&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received restart song message", id_);
                if (is_active()) restart();
                return {};
            },
            [&](cmd::PreviousSong&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received previous song message", id_);
                previous_song();
                return {};
            },
            [&](cmd::ActivatePrevious&) -> Result {
                log::trace(decoder_log_target, "Decoder {} received previous song message", id_);
                if (is_active()) {
                    log::warn(decoder_log_target,
                              "Decoder {} tried to play previous song while already active", id_);
                } else {
                    activate_previous();
                }
                return {};
            },
        },
        msg);
}

// An idle decoder takes the volume at once and confirms it; a playing one ramps to it from its
// present volume over the ramp length and confirms when the ramp ends. A new volume during a
// ramp starts a new ramp from the same starting volume.
void Decoder::set_volume(float volume) {
    if (!is_active()) {
        volume_ = volume;
        send_controller(cmsg::VolumeFade{}, "volume fade");
        return;
    }
    target_volume_ = volume;
    ramp_start_ = now();
}

void Decoder::skip() {
    if (!is_active()) {
        log::warn(decoder_log_target, "Received skip message from controller while inactive");
        return;
    }
    skip_start_ = now();
}

void Decoder::previous_song() {
    if (!is_active()) {
        log::warn(decoder_log_target, "Decoder {} tried to go to previous song whilst inactive",
                  id_);
        send_controller(cmsg::PreviousIgnored{}, "previous ignored");
        return;
    }
    skip_start_ = now();
    going_previous_ = true;
}

// From a pause the song's duration is the time that was left; a song that already ran past its
// length (its next frame would have ended it) has none left.
std::expected<void, DecoderError> Decoder::pause() {
    paused_song_ = std::exchange(current_song_, std::nullopt);
    const auto start = std::exchange(start_time_, std::nullopt);
    if (!start) {
        log::error(decoder_log_target, "Decoder {} has no start time", id_);
        return std::unexpected(DecoderError::NoStartTime);
    }
    duration_ = fade::saturating_sub(song_duration(), fade::since(*start, now()));
    log::debug(decoder_log_target, "Decoder {} paused song with {} seconds remaining", id_,
               fade::whole_seconds(*duration_));
    if (!writer_tx_.send(wmsg::Pause{})) return std::unexpected(DecoderError::WriterDisconnected);
    finish_ramp();
    return {};
}

// The rest of a paused song plays as a new song of the remaining length: it fades in again, and
// its fade-out and crossfade point are measured from the time that was left.
void Decoder::resume() {
    if (!paused_song_) return;
    current_song_ = std::exchange(paused_song_, std::nullopt);
    start_time_ = now();
    log::debug(decoder_log_target, "Decoder {} resumed song with {} seconds remaining", id_,
               fade::whole_seconds(song_duration()));
    send_writer(wmsg::Resume{}, "resume");
}

// The audio starts again from the file's beginning; a running skip fade goes on from the skip.
void Decoder::restart() {
    auto song = std::exchange(current_song_, std::nullopt);
    song->media->reset_decoder();
    duration_ = song->media->get_duration();
    current_song_ = std::move(song);
    start_time_ = now();
}

std::expected<void, DecoderError> Decoder::reply_start(StartInstantSender reply) {
    if (!std::move(reply).send(start_time_)) {
        log::error(decoder_log_target, "Failed to send current song start on oneshot");
        return std::unexpected(DecoderError::StartReplyDropped);
    }
    return {};
}

}  // namespace vellplayer::player_backend
