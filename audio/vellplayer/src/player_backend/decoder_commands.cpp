// The controller's commands to a decoder, and the pause, resume, restart and skip steps.

#include <fmt/format.h>

#include <common/log.hpp>
#include <common/text.hpp>
#include <utility>
#include <variant>

#include "player_backend/decoder_impl.hpp"
#include "player_backend/fade.hpp"

namespace vellplayer::player_backend {

namespace log = common::log;

namespace {
using Result = std::expected<void, DecoderError>;
}  // namespace

// One call operator per command of the controller.
struct Decoder::CommandHandler {
    Decoder& decoder;

    Result operator()(const decoder_cmd::Activate&) const {
        ++decoder.song_epoch_;
        if (decoder.is_active()) {
            log::warn(decoder_target, "Decoder {} tried to activate while already active",
                      decoder.id_);
        } else {
            decoder.activate_decoder();
        }
        return {};
    }

    Result operator()(const decoder_cmd::SetFadeIn& msg) const {
        return set_length(decoder.fade_in_, "fade in", msg.duration);
    }

    Result operator()(const decoder_cmd::SetFadeOut& msg) const {
        return set_length(decoder.fade_out_, "fade out", msg.duration);
    }

    Result operator()(const decoder_cmd::SetCrossfade& msg) const {
        return set_length(decoder.crossfade_, "crossfade", msg.duration);
    }

    // The three fade lengths are set alike: any length is taken as it is.
    Result set_length(Duration& field, std::string_view what, Duration duration) const {
        log::trace(decoder_target, "Decoder {} setting {} to {}", decoder.id_, what,
                   common::duration_debug(duration));
        field = duration;
        return {};
    }

    Result operator()(const decoder_cmd::SetVolume& msg) const {
        log::trace(decoder_target, "Decoder {} setting volume to {}", decoder.id_,
                   common::float_text(msg.volume));
        decoder.set_volume(msg.volume, msg.request);
        return {};
    }

    Result operator()(const decoder_cmd::Skip&) const {
        log::trace(decoder_target, "Decoder {} received skip message", decoder.id_);
        decoder.skip();
        return {};
    }

    Result operator()(const decoder_cmd::Pause&) const {
        log::trace(decoder_target, "Decoder {} received pause message", decoder.id_);
        if (!decoder.is_active()) return {};
        return decoder.pause();
    }

    Result operator()(const decoder_cmd::Play&) const {
        log::trace(decoder_target, "Decoder {} received play message", decoder.id_);
        decoder.resume();
        return {};
    }

    Result operator()(const decoder_cmd::CleanUp&) const {
        log::trace(decoder_target, "Decoder {} received clean up message", decoder.id_);
        ++decoder.song_epoch_;
        decoder.cleanup();
        return {};
    }

    Result operator()(decoder_cmd::PlayMsg& msg) const {
        log::trace(decoder_target, "Decoder {} received play message", decoder.id_);
        if (decoder.is_active()) {
            log::warn(decoder_target, "Decoder {} tried to play song while already active",
                      decoder.id_);
            return {};
        }
        decoder.current_song_ = std::move(msg.item);
        decoder.under_ = msg.under;
        decoder.activate_decoder();
        return {};
    }

    Result operator()(decoder_cmd::GetCurrentSongStart& msg) const {
        log::trace(decoder_target, "Decoder {} received get current song start message",
                   decoder.id_);
        return decoder.reply_start(std::move(msg.reply));
    }

    Result operator()(const decoder_cmd::RestartSong&) const {
        log::trace(decoder_target, "Decoder {} received restart song message", decoder.id_);
        ++decoder.song_epoch_;
        if (decoder.is_active()) decoder.restart();
        return {};
    }

    Result operator()(const decoder_cmd::PreviousSong&) const {
        log::trace(decoder_target, "Decoder {} received previous song message", decoder.id_);
        decoder.previous_song();
        return {};
    }

    Result operator()(const decoder_cmd::ActivatePrevious&) const {
        log::trace(decoder_target, "Decoder {} received previous song message", decoder.id_);
        ++decoder.song_epoch_;
        if (decoder.is_active()) {
            log::warn(decoder_target, "Decoder {} tried to play previous song while already active",
                      decoder.id_);
        } else {
            decoder.activate_previous();
        }
        return {};
    }
};

Result Decoder::handle_controller_msg(ControllerDecoderMsg msg) {
    return std::visit(CommandHandler{*this}, msg);
}

// A decoder that is not heard (idle, paused, or its song has sent no block yet) takes the volume
// at once and confirms it, so its first block comes at that level; a playing one ramps to it from
// its present volume over the ramp length and confirms when the ramp ends. A new volume during a
// ramp starts a new ramp from the same starting volume. Each confirmation names the request.
void Decoder::set_volume(float volume, std::uint32_t request) {
    volume_request_ = request;
    if (!is_active() || !first_block_sent_) {
        ramp_start_.reset();
        volume_ = volume;
        confirm_volume();
        return;
    }
    target_volume_ = volume;
    ramp_start_ = now();
}

void Decoder::skip() {
    if (!is_active()) {
        log::warn(decoder_target, "Received skip message from controller while inactive");
        return;
    }
    skip_frames_ = 0;
}

void Decoder::previous_song() {
    if (!is_active()) {
        log::warn(decoder_target, "Decoder {} tried to go to previous song whilst inactive", id_);
        send_controller(decoder_event::PreviousIgnored{}, "previous ignored");
        return;
    }
    skip_frames_ = 0;
    going_previous_ = true;
}

// From a pause the song's duration is the time that was left after the frames already sent (the
// writer plays them out before the pause); a song whose last frame reached past its length has
// none left. A song on its way out keeps its own time scale instead: a new fade-in would bring it
// back from silence, and its fade-out would then cut it off near full level.
std::expected<void, DecoderError> Decoder::pause() {
    if (!position_.start_time) {
        log::error(decoder_target, "Decoder {} has no start time", id_);
        return std::unexpected(DecoderError::NoStartTime);
    }
    const Duration left = fade::saturating_sub(song_duration(),
                                               fade::frames_duration(position_.played_frames));
    resume_fading_out_ = skip_frames_.has_value() ||
                         fade::fade_out_begun(calculate_elapsed(), song_duration(), fade_out_);
    paused_song_ = std::exchange(current_song_, std::nullopt);
    position_.start_time.reset();
    if (!resume_fading_out_) position_.duration = left;
    // A crossfade request sent just before this pause may have been set aside by the controller
    // (it had already sent the pause): the resumed song asks again at its crossfade point.
    crossfade_sent_ = false;
    log::debug(decoder_target, "Decoder {} paused song with {} seconds remaining", id_,
               fade::whole_seconds(left));
    if (!writer_tx_.send(block_msg::Pause{}))
        return std::unexpected(DecoderError::WriterDisconnected);
    finish_ramp();
    return {};
}

// The rest of a paused song plays as a new song of the remaining length: it fades in again, and
// its fade-out and crossfade point are measured from the time that was left. A song paused on
// its way out goes on from where its fade stood.
void Decoder::resume() {
    if (!paused_song_) return;
    current_song_ = std::exchange(paused_song_, std::nullopt);
    // A song on its way out goes on counting its frames.
    start_position(position_.duration,
                   std::exchange(resume_fading_out_, false) ? position_.played_frames : 0);
    last_block_at_ = now();
    log::debug(decoder_target, "Decoder {} resumed song with {} seconds remaining", id_,
               fade::whole_seconds(fade::saturating_sub(song_duration(), calculate_elapsed())));
    send_writer(block_msg::Resume{}, "resume");
}

// The audio starts again from the file's beginning; a running skip fade goes on from the skip.
void Decoder::restart() {
    auto song = std::exchange(current_song_, std::nullopt);
    song->media->reset_decoder();
    start_position(song->media->get_duration());
    current_song_ = std::move(song);
    // The restarted song asks for the next one at its own crossfade point.
    crossfade_sent_ = false;
}

std::expected<void, DecoderError> Decoder::reply_start(StartInstantSender reply) {
    if (!std::move(reply).send(position_.start_time)) {
        log::error(decoder_target, "Failed to send current song start on oneshot");
        return std::unexpected(DecoderError::StartReplyDropped);
    }
    return {};
}

}  // namespace vellplayer::player_backend
