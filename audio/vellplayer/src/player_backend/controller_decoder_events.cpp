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
        data.current_decoder = data.other_decoder();
        if (data.previous_pending) {
            send_to_decoder_or_panic(comm, data.current_decoder, dec::ActivatePrevious{});
        } else {
            (void)send_to_decoder(comm, data.current_decoder, dec::Activate{}, "activate");
        }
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
        send_to_decoder_or_panic(comm, 0, dec::SetVolume{data.volume});
        send_to_decoder_or_panic(comm, 1, dec::SetVolume{data.volume});
        data.pending_message.reset();
    }

    void music_song_ended(const std::string& title) const {
        common::log::debug(target, "Decoder: {} signalled to end the crossfade",
                           data.other_decoder());
        data.state = data.state == PlayerState::Crossfading ? PlayerState::Playing
                                                            : PlayerState::Idle;
        // A skip or previous-song command has already moved the mirror on.
        if (data.previous_pending) {
            data.previous_pending = false;
        } else if (data.skip_pending) {
            data.skip_pending = false;
        } else {
            send_to_queue_handler(comm, mirror::EndFade{});
        }
        common::log::info(target, "Decoder {} ended playing song: {}", data.other_decoder(),
                          title);
    }

    void operator()(const ev::QueueEmpty&) const {
        common::log::info(target, "Player has no songs in queue - entering idle state");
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
        (void)send_to_decoder(comm, message_decoder, dec::PlayMsg{std::move(*item)}, "activate");
    }

    void operator()(const ev::PreviousIgnored&) const {}
};

}  // namespace

void handle_decoder_msg(DecoderControllerMsg msg, ControllerComm& comm, ControllerData& data,
                        std::size_t index) {
    std::visit(DecoderEventHandler{comm, data, index}, msg);
}

}  // namespace vellplayer::player_backend
