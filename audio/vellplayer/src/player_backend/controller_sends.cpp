// The controller's sends to the decoders and the queue handler, shared by its handlers.

#include <string>
#include <utility>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend {

namespace {

// Every send to a decoder or the writer takes that task's events while it waits for room: the
// task may itself be blocked sending them, and then neither side would move again.
auto send_taking_events(ControllerComm& comm, std::size_t index, ControllerDecoderMsg msg) {
    return comm.decoder_tx[index].send_taking(std::move(msg), comm.decoder_rx[index],
                                              comm.decoder_held[index]);
}

}  // namespace

bool send_to_decoder(ControllerComm& comm, std::size_t index, ControllerDecoderMsg msg,
                     std::string_view what) {
    if (auto sent = send_taking_events(comm, index, std::move(msg)); !sent) {
        common::log::error(controller_target, "Failed to send {} message to decoder {}: {}", what,
                           index, sent.error().text());
        return false;
    }
    return true;
}

void send_to_decoder_or_panic(ControllerComm& comm, std::size_t index, ControllerDecoderMsg msg) {
    if (auto sent = send_taking_events(comm, index, std::move(msg)); !sent) {
        common::panic("Failed to send " + debug(sent.error().message) + " to decoder " +
                      std::to_string(index) + ": " + sent.error().text());
    }
}

bool send_queue_update(ControllerComm& comm, ControllerQueueMsg msg) {
    return comm.queue_tx.send(std::move(msg)).has_value();
}

void send_to_queue_handler(ControllerComm& comm, ControllerQueueMsg msg) {
    if (auto sent = comm.queue_tx.send(std::move(msg)); !sent) {
        common::panic("Failed to send " + debug(sent.error().message) +
                      " to queue handler: " + sent.error().text());
    }
}

bool wake_writer(ControllerComm& comm, ControllerData& data) {
    if (!data.writer_asleep) return true;
    if (auto sent = comm.writer_tx.send_taking(ControllerWriterMsg::Wake, comm.writer_rx,
                                               comm.writer_held);
        !sent) {
        common::log::error(controller_target, "Failed to send wake message to writer: {}",
                           sent.error().text());
        return false;
    }
    data.writer_asleep = false;
    return true;
}

bool follow_song(ControllerComm& comm, ControllerData& data, Leaving after, std::size_t on) {
    data.current_decoder = on;
    if (after == Leaving::Previous) {
        send_to_decoder_or_panic(comm, on, decoder_cmd::ActivatePrevious{});
    } else if (!send_to_decoder(comm, on, decoder_cmd::Activate{}, "activate")) {
        return false;
    }
    ++data.song_epoch[on];
    data.holds_song[on] = true;
    data.heard[on] = false;
    return true;
}

void send_volume(ControllerComm& comm, ControllerData& data, std::size_t i, float volume) {
    const std::uint32_t request = ++data.volume_requests;
    send_to_decoder_or_panic(comm, i, decoder_cmd::SetVolume{volume, request});
    data.volume_sent[i] = request;
}

void start_message_if_ducked(ControllerComm& comm, ControllerData& data) {
    if (data.message_playing || data.pending_messages.empty() || !data.duck_confirmed()) return;
    MediaCore item = std::move(data.pending_messages.front());
    data.pending_messages.pop_front();
    common::log::info(controller_target, "Sending message to decoder to play: {}", item.title);
    // With nothing playing the writer sleeps (or drains towards sleep): it is woken first, as
    // for a resume.
    if (!data.writer_needed() && !wake_writer(comm, data)) return;
    // The writer mixes the message only with music shaped at the duck: blocks a music decoder
    // shaped before it took the duck (before a pause, or on its way down) may still be on their
    // way.
    if (!send_to_decoder(comm, message_decoder,
                         decoder_cmd::PlayMsg{std::move(item), data.volume_sent}, "activate")) {
        return;
    }
    data.message_playing = true;
}

void publish_reads(ControllerComm& comm, const ControllerData& data) {
    // Only what the reads can reach: the playing items, the next two and the most recent one.
    queue::MediaQueue view;
    data.queue->with_lock([&](const queue::MediaQueue& q) {
        view.current = q.current;
        view.fading_in = q.fading_in;
        view.replaying = q.replaying;
        if (!q.history.empty()) view.history.push_back(q.history.back());
        for (std::size_t k = 0; k < q.upcoming.size() && k < 2; ++k) {
            view.upcoming.push_back(q.upcoming[k]);
        }
    });
    // A song told to skip or go back is the engine's current item until it has faded out; the
    // reads already name the song that follows it, as the step will leave the queue. Only the
    // current song can be leaving, and a second step is refused while it leaves. A song overtaken
    // by a shorter one is past in the same way.
    for (std::size_t i = 0; i < 2; ++i) {
        const Leaving leaving = data.leaving[i];
        if (leaving == Leaving::Skip || (leaving == Leaving::No && data.overtaken[i])) {
            view.skip();
        } else if (leaving == Leaving::Previous) {
            if (view.fading_in) {
                view.end_fade_previous();
            } else {
                view.previous_song();
            }
        }
    }
    send_to_queue_handler(comm, mirror_msg::Snapshot{std::move(view)});
}

void start_from_idle(ControllerComm& comm, ControllerData& data, Leaving after) {
    // The song before may still be fading out on the other music decoder (the queue ran out at
    // its crossfade point): then the new song fades in over it, as in a crossfade, and becomes
    // the playing song when the old one ends.
    common::log::trace(controller_target, "Player is idle - starting playback");
    if (!follow_song(comm, data, after, data.current_decoder)) return;
    (void)wake_writer(comm, data);
}

}  // namespace vellplayer::player_backend
