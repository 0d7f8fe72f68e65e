// The controller's handling of the decoders' events: crossfades, song ends, an empty queue and
// the duck handshake that starts a message once both music decoders have lowered their volume.

#include <utility>
#include <variant>

#include <common/log.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend {

namespace {

constexpr std::string_view target = controller_target;
namespace ev = decoder_controller_msg;
namespace dec = controller_decoder_msg;
namespace mirror = controller_queue_msg;

struct DecoderEventHandler {
    ControllerComm& comm;
    ControllerData& data;
    std::size_t i;  // the decoder that sent the event

    void operator()(const ev::Started&) const {
        common::log::warn(target, "Decoder {} confirmed running after startup", i);
    }

    void operator()(const ev::SongStarted& msg) const {
        common::log::info(target, "Decoder {} started playing song: {}", i, msg.title);
        // A message never comes from the queue: its start changes nothing the reads show.
        if (i == message_decoder) return;
        publish_reads(comm, data);
    }

    void operator()(const ev::StartCrossfade&) const {
        common::log::info(target, "Decoder {} signalled to start crossfading", i);
        // Only the current music decoder's song leads to the next one; a request from the other
        // one was overtaken by a command that made another decoder current.
        if (i != data.current_decoder) {
            common::log::debug(target, "Decoder {} is not the current decoder - Ignoring", i);
            return;
        }
        // A paused decoder sends nothing, so this request left it before it took the pause that
        // the controller has already sent: it asks again when resumed.
        if (data.state == PlayerState::Paused) {
            data.crossfade_deferred = true;
            return;
        }
        start_crossfade();
    }

    // The next song starts on the other music decoder, fading in over the current one.
    void start_crossfade() const {
        data.state = PlayerState::Crossfading;
        data.crossfade_deferred = false;
        // A song shorter than two fade lengths reaches its crossfade point while the song before
        // it still fades out on the other music decoder. That decoder cannot take the next song
        // yet, so the crossfade waits until a music decoder is free (the next song end).
        if (data.holds_song[data.other_decoder()]) {
            data.crossfade_waiting = true;
            data.waiting_from = i;
            return;
        }
        (void)follow_song(comm, data, data.leaving[i], data.other_decoder());
    }

    void operator()(const ev::SongEnded& msg) const {
        if (i == message_decoder) {
            message_ended();
        } else {
            music_song_ended(msg.title);
        }
    }

    // The message is over: the next one asked for plays over the still lowered music, or, with
    // none waiting, the music returns from the ducking volume to the master volume.
    void message_ended() const {
        common::log::debug(target, "Decoder {} received song ended message from decoder {}",
                           data.current_decoder, i);
        data.message_playing = false;
        if (!data.pending_messages.empty()) {
            play_next_message();
            return;
        }
        send_to_decoder_or_panic(comm, 0, dec::SetVolume{data.volume});
        send_to_decoder_or_panic(comm, 1, dec::SetVolume{data.volume});
    }

    // Hands the oldest waiting message to the message decoder.
    void play_next_message() const {
        MediaCore item = std::move(data.pending_messages.front());
        data.pending_messages.pop_front();
        common::log::info(target, "Sending message to decoder to play: {}", item.title);
        // With nothing playing the writer sleeps (or drains towards sleep): it is woken first,
        // as for a resume.
        if (!data.something_sounds() && !wake_writer(comm)) return;
        if (!send_to_decoder(comm, message_decoder, dec::PlayMsg{std::move(item)}, "activate")) {
            return;
        }
        data.message_playing = true;
    }

    // The records name the decoder whose song ended: after an ordinary crossfade that is the
    // other music decoder, but a song shorter than the crossfade ends before the one it followed.
    void music_song_ended(const std::string& title) const {
        common::log::debug(target, "Decoder: {} signalled to end the crossfade", i);
        const Leaving leaving = std::exchange(data.leaving[i], Leaving::No);
        data.holds_song[i] = false;
        publish_reads(comm, data);
        common::log::info(target, "Decoder {} ended playing song: {}", i, title);
        if (data.crossfade_waiting) {
            // The decoder whose song just ended takes the waiting song; it fades in over the
            // song still fading out on the other music decoder, if any.
            data.crossfade_waiting = false;
            const Leaving after = i == data.waiting_from ? leaving
                                                         : data.leaving[data.waiting_from];
            (void)follow_song(comm, data, after, i);
            data.state = data.playing_state();
            return;
        }
        // The current song ended before its decoder took the pause: the pause came too late,
        // and the next song starts as the song's crossfade point asked.
        if (i == data.current_decoder && std::exchange(data.crossfade_deferred, false)) {
            (void)follow_song(comm, data, leaving, i);
            data.state = data.playing_state();
            return;
        }
        // The state follows what the current music decoder does: a song pushed while the last
        // one faded out is playing, and a current decoder without a song is idle.
        if (!data.current_holds_song()) {
            data.state = PlayerState::Idle;
        } else if (data.state != PlayerState::Paused) {
            data.state = data.playing_state();
        }
    }

    void operator()(const ev::QueueEmpty&) const {
        common::log::info(target, "Player has no songs in queue - entering idle state");
        if (i != message_decoder) data.holds_song[i] = false;
        data.state = PlayerState::Idle;
        // A song pushed while this decoder looked into the empty queue found the player not
        // idle yet and was only queued: it starts now.
        const bool songs_wait = data.queue->with_lock(
            [](const queue::MediaQueue& q) { return !q.upcoming.empty(); });
        if (songs_wait && !data.current_holds_song()) start_from_idle(comm, data);
    }

    // Every finished ramp (or volume set on an idle decoder) counts; the second one confirms the
    // duck of both music decoders and lets the first waiting message play.
    void operator()(const ev::VolumeFade&) const {
        ++data.duck_ack_count;
        if (data.duck_ack_count < 2) return;
        data.duck_ack_count = 0;
        if (data.message_playing || data.pending_messages.empty()) return;
        play_next_message();
    }

    void operator()(const ev::PreviousIgnored&) const {}
};

}  // namespace

void handle_decoder_msg(DecoderControllerMsg msg, ControllerComm& comm, ControllerData& data,
                        std::size_t index) {
    std::visit(DecoderEventHandler{comm, data, index}, msg);
}

}  // namespace vellplayer::player_backend
