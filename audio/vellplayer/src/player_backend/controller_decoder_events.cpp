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
        // A message never comes from the queue, so its start must not move the mirror's next
        // item into the playing slots: the mirror would name the song after next as the next
        // one, and a previous-song command before the next crossfade would leave it behind the
        // engine for good.
        if (i == message_decoder) return;
        if (data.previous_pending || data.skip_pending) return;
        send_to_queue_handler(comm, mirror::ActivateNext{});
    }

    void operator()(const ev::StartCrossfade&) const {
        common::log::info(target, "Decoder {} signalled to start crossfading", i);
        data.state = PlayerState::Crossfading;
        // A song shorter than two fade lengths reaches its crossfade point while the song before
        // it still fades out on the other music decoder. That decoder cannot take the next song
        // yet, so the crossfade waits until a music decoder is free (the next song end).
        if (data.holds_song[data.other_decoder()]) {
            data.crossfade_waiting = true;
            return;
        }
        data.current_decoder = data.other_decoder();
        (void)activate_current(comm, data);
    }

    void operator()(const ev::SongEnded& msg) const {
        if (i == message_decoder) {
            message_ended();
        } else {
            music_song_ended(msg.title);
        }
    }

    // The message is over: the music returns from the ducking volume to the master volume.
    void message_ended() const {
        common::log::debug(target, "Decoder {} received song ended message from decoder {}",
                           data.current_decoder, i);
        data.message_playing = false;
        send_to_decoder_or_panic(comm, 0, dec::SetVolume{data.volume});
        send_to_decoder_or_panic(comm, 1, dec::SetVolume{data.volume});
        data.pending_message.reset();
    }

    // The records name the decoder whose song ended: after an ordinary crossfade that is the
    // other music decoder, but a song shorter than the crossfade ends before the one it followed.
    void music_song_ended(const std::string& title) const {
        common::log::debug(target, "Decoder: {} signalled to end the crossfade", i);
        data.holds_song[i] = false;
        // A skip or previous-song command has already moved the mirror on.
        if (data.previous_pending) {
            data.previous_pending = false;
        } else if (data.skip_pending) {
            data.skip_pending = false;
        } else {
            send_to_queue_handler(comm, mirror::EndFade{});
        }
        common::log::info(target, "Decoder {} ended playing song: {}", i, title);
        if (data.crossfade_waiting) {
            start_waiting_crossfade();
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

    // The decoder whose song just ended takes the next song; it fades in over the song still
    // fading out on the other music decoder, if any.
    void start_waiting_crossfade() const {
        data.crossfade_waiting = false;
        data.current_decoder = i;
        data.state = data.playing_state();
        (void)activate_current(comm, data);
    }

    void operator()(const ev::QueueEmpty&) const {
        common::log::info(target, "Player has no songs in queue - entering idle state");
        if (i != message_decoder) data.holds_song[i] = false;
        data.state = PlayerState::Idle;
    }

    // Every finished ramp (or volume set on an idle decoder) counts; the second one confirms the
    // duck of both music decoders and lets the pending message play.
    void operator()(const ev::VolumeFade&) const {
        ++data.duck_ack_count;
        if (data.duck_ack_count < 2) return;
        data.duck_ack_count = 0;
        std::optional<MediaCore> item = std::exchange(data.pending_message, std::nullopt);
        if (!item) return;
        common::log::info(target, "Sending message to decoder to play: {}", item->title);
        // With nothing playing the writer sleeps (or drains towards sleep) and would never read
        // the message: it is woken first, as for a resume.
        if (!data.something_sounds() && !wake_writer(comm)) return;
        if (!send_to_decoder(comm, message_decoder, dec::PlayMsg{std::move(*item)}, "activate")) {
            return;
        }
        data.message_playing = true;
    }

    void operator()(const ev::PreviousIgnored&) const {}
};

}  // namespace

void handle_decoder_msg(DecoderControllerMsg msg, ControllerComm& comm, ControllerData& data,
                        std::size_t index) {
    std::visit(DecoderEventHandler{comm, data, index}, msg);
}

}  // namespace vellplayer::player_backend
