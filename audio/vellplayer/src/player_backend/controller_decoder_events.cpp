// The controller's handling of the decoders' events: crossfades, song ends, an empty queue and
// the duck that starts a message once every music decoder that is heard plays at the ducking
// level.

#include <utility>
#include <variant>

#include <common/log.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend {

namespace {

struct DecoderEventHandler {
    ControllerComm& comm;
    ControllerData& data;
    std::size_t i;  // the decoder that sent the event

    void operator()(const decoder_event::Started&) const {
        common::log::warn(controller_target, "Decoder {} confirmed running after startup", i);
    }

    void operator()(const decoder_event::SongStarted& msg) const {
        common::log::info(controller_target, "Decoder {} started playing song: {}", i, msg.title);
        // A message never comes from the queue: its start changes nothing the reads show.
        if (i == message_decoder) return;
        publish_reads(comm, data);
    }

    void operator()(const decoder_event::StartCrossfade& msg) const {
        common::log::info(controller_target, "Decoder {} signalled to start crossfading", i);
        // Only the current music decoder's song leads to the next one; a request from the other
        // one was overtaken by a command that made another decoder current.
        if (i != data.current_decoder) {
            common::log::debug(controller_target,
                               "Decoder {} is not the current decoder - Ignoring", i);
            return;
        }
        // A paused decoder sends nothing, so this request left it before it took the pause that
        // the controller has already sent; a request from before a restart belongs to a song
        // the restart replaced. Either way the decoder asks again (resumed, or at the restarted
        // song's own crossfade point), and a song that ends first is followed at its end.
        if (data.pause_sent || msg.epoch != data.song_epoch[i]) {
            common::log::debug(controller_target,
                               "Decoder {} asked before its last command - Setting aside", i);
            data.crossfade_deferred = true;
            return;
        }
        start_crossfade();
    }

    // The next song starts on the other music decoder, fading in over the current one.
    void start_crossfade() const {
        data.crossfade_deferred = false;
        // A song shorter than two fade lengths reaches its crossfade point while the song before
        // it still fades out on the other music decoder. That decoder cannot take the next song
        // yet, so the crossfade waits until a music decoder is free (the next song end).
        if (data.holds_song[data.other_decoder()]) {
            data.crossfade_waiting = true;
            data.waiting_from = i;
            // The song fading out is past for the reads: they name the song that overtook it.
            // (A leaving song is past already.)
            if (data.leaving[data.other_decoder()] == Leaving::No) {
                data.overtaken[data.other_decoder()] = true;
                publish_reads(comm, data);
            }
            return;
        }
        (void)follow_song(comm, data, data.leaving[i], data.other_decoder());
    }

    void operator()(const decoder_event::SongEnded& msg) const {
        if (i == message_decoder) {
            message_ended();
        } else {
            music_song_ended(msg.title);
        }
        // A decoder no longer heard may have been all the duck waited for.
        start_message_if_ducked(comm, data);
    }

    // The message is over: the next one asked for plays over the still lowered music, or, with
    // none waiting, the music returns from the ducking volume to the master volume.
    void message_ended() const {
        common::log::debug(controller_target,
                           "Decoder {} received song ended message from decoder {}",
                           data.current_decoder, i);
        data.message_playing = false;
        if (!data.pending_messages.empty()) return;
        data.ducked = false;
        send_volume(comm, data, 0, data.volume);
        send_volume(comm, data, 1, data.volume);
    }

    // The records name the decoder whose song ended: after an ordinary crossfade that is the
    // other music decoder, but a song shorter than the crossfade ends before the one it followed.
    void music_song_ended(const std::string& title) const {
        common::log::debug(controller_target, "Decoder: {} signalled to end the crossfade", i);
        const Leaving leaving = std::exchange(data.leaving[i], Leaving::No);
        data.overtaken[i] = false;
        data.holds_song[i] = false;
        data.heard[i] = false;
        publish_reads(comm, data);
        common::log::info(controller_target, "Decoder {} ended playing song: {}", i, title);
        if (data.crossfade_waiting) {
            // The decoder whose song just ended takes the waiting song; it fades in over the
            // song still fading out on the other music decoder, if any.
            data.crossfade_waiting = false;
            const Leaving after = i == data.waiting_from ? leaving
                                                         : data.leaving[data.waiting_from];
            (void)follow_song(comm, data, after, i);
            return;
        }
        if (i != data.current_decoder) return;
        // The current song ended before its decoder took the pause: the player stays paused, and
        // Play starts the song that follows this one.
        if (data.pause_sent) {
            data.after_pause = leaving;
            data.crossfade_deferred = false;
            return;
        }
        // Its crossfade request was set aside for a restart that came too late: the next song
        // starts now, as the request asked.
        if (std::exchange(data.crossfade_deferred, false)) {
            (void)follow_song(comm, data, leaving, i);
        }
    }

    void operator()(const decoder_event::QueueEmpty&) const {
        common::log::info(controller_target, "Player has no songs in queue - entering idle state");
        if (i != message_decoder) {
            data.holds_song[i] = false;
            data.heard[i] = false;
        }
        // A song pushed while this decoder looked into the empty queue found the player not
        // idle yet and was only queued: it starts now.
        const bool songs_wait = data.queue->with_lock(
            [](const queue::MediaQueue& q) { return !q.upcoming.empty(); });
        if (songs_wait && data.state() == PlayerState::Idle) start_from_idle(comm, data);
        start_message_if_ducked(comm, data);
    }

    // A music decoder plays at the level of the request it answers; only the answer to the
    // latest request sent to it counts towards the duck.
    void operator()(const decoder_event::VolumeFade& msg) const {
        if (i == message_decoder) return;
        data.volume_confirmed[i] = msg.request;
        start_message_if_ducked(comm, data);
    }

    // A music decoder's song is heard from now on, at the level of the request it names.
    void operator()(const decoder_event::Sounding& msg) const {
        if (i == message_decoder || !data.holds_song[i]) return;
        data.heard[i] = true;
        data.volume_confirmed[i] = msg.request;
    }

    void operator()(const decoder_event::PreviousIgnored&) const {}
};

}  // namespace

void handle_decoder_msg(DecoderControllerMsg msg, ControllerComm& comm, ControllerData& data,
                        std::size_t index) {
    std::visit(DecoderEventHandler{comm, data, index}, msg);
}

}  // namespace vellplayer::player_backend
