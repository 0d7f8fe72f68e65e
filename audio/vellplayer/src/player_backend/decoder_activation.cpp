// How a decoder takes its song from the engine queue, announces it, and ends it.

#include <fmt/format.h>

#include <common/log.hpp>
#include <utility>

#include "player_backend/decoder_impl.hpp"
#include "player_backend/fade.hpp"

namespace vellplayer::player_backend {

namespace log = common::log;

void Decoder::activate_previous() {
    queue_->with_lock([&](queue::MediaQueue& q) { current_song_ = q.fill_previous(); });
    activate_decoder();
}

void Decoder::start_play() {
    queue_->with_lock([&](queue::MediaQueue& q) { current_song_ = q.fill_next(); });
}

// The queue keeps its item; the decoder plays a copy, which shares the item's open media
// decoder until the reset below gives this copy a fresh one from the file's start.
void Decoder::activate_decoder() {
    log::trace(decoder_target, "Decoder {} activating", id_);
    if (!current_song_) start_play();
    if (!current_song_) {
        log::trace(decoder_target, "Decoder {} could not get song from queue", id_);
        send_controller(decoder_event::QueueEmpty{}, "queue empty");
        return;
    }
    log::trace(decoder_target, "Decoder {} got song from queue", id_);
    MediaCore& song = *current_song_;
    start_position(song.media->get_duration());
    last_block_at_ = now();
    first_block_sent_ = false;
    log::info(decoder_target,
              "Song has a sample rate of {} with {} channels and goes for {} seconds",
              song.sample_rate, song.channels, fade::whole_seconds(*position_.duration));
    song.media->reset_decoder();
    send_writer(block_msg::Activate{static_cast<std::uint32_t>(song.sample_rate),
                                    static_cast<std::uint32_t>(song.channels), under_},
                "activate");
    send_controller(decoder_event::SongStarted{song.title}, "song started");
}

// The message decoder's items come with its command, never from the queue, so its song end
// leaves the queue alone: the music item playing under the message stays current.
std::expected<void, DecoderError> Decoder::end_song() {
    log::debug(decoder_target, "Decoder {} finished playing song", id_);
    // A music song can end before its crossfade point: with a crossfade of 0 s, or a file that
    // runs out before its length. It still asks for the next song as it ends; otherwise playback
    // would stop here with songs waiting in the queue.
    if (id_ != message_decoder && !crossfade_sent_ && current_song_ && position_.duration) {
        crossfade_trigger(*position_.duration);
    }
    if (id_ != message_decoder) {
        queue_->with_lock([&](queue::MediaQueue& q) {
            if (going_previous_) {
                q.end_fade_previous();
                going_previous_ = false;
            } else {
                q.end_fade();
            }
        });
    }
    std::string title = current_song_ ? current_song_->title : std::string();
    if (!deliver_controller(decoder_event::SongEnded{std::move(title)})) {
        log::error(decoder_target, "Failed to send song finished to controller: {}",
                   common::send_closed_text);
        return std::unexpected(DecoderError::ControllerDisconnected);
    }
    log::trace(decoder_target, "Decoder {} ended fade", id_);
    cleanup();
    return {};
}

// Volume, fade settings and a pending previous-song step outlive the song; a running ramp ends
// at its target.
void Decoder::cleanup() {
    log::trace(decoder_target, "Decoder {} cleaning up", id_);
    current_song_.reset();
    paused_song_.reset();
    position_ = {};
    skip_frames_.reset();
    crossfade_sent_ = false;
    first_block_sent_ = false;
    resume_fading_out_ = false;
    send_writer(block_msg::Deactivate{}, "deactivate");
    finish_ramp();
}

}  // namespace vellplayer::player_backend
