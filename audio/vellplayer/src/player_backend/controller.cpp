// The controller task's entry: it builds its records, starts the writer and the three decoders,
// and runs the start-up handshake and the loop.

#include "player_backend/controller.hpp"

#include <utility>
#include <vector>

#include <common/log.hpp>

#include "player_backend/alsa_writer.hpp"
#include "player_backend/controller_state.hpp"
#include "player_backend/decoder.hpp"

namespace vellplayer::player_backend {

namespace {

// The sending and receiving ends of three channels, where tx[i] and rx[i] belong to the same
// channel.
template <typename T>
struct ChannelArray {
    std::array<common::Sender<T>, 3> tx;
    std::array<common::Receiver<T>, 3> rx;
};

// Three channels, created in index order 0, 1, 2.
template <typename T>
ChannelArray<T> make_three_channels() {
    // Each channel is bounded by channel_capacity, so a sender to a full channel can fall behind
    // its receiver.
    auto [tx0, rx0] = common::channel<T>(channel_capacity);
    auto [tx1, rx1] = common::channel<T>(channel_capacity);
    auto [tx2, rx2] = common::channel<T>(channel_capacity);
    return {{std::move(tx0), std::move(tx1), std::move(tx2)},
            {std::move(rx0), std::move(rx1), std::move(rx2)}};
}

}  // namespace

// Builds every channel between the controller, the writer and the decoders, then starts the tasks.
// The writer's frame receivers exist before any decoder does, so a decoder's first block always
// has a reader.
ControllerComm ControllerComm::create(common::Sender<ControllerQueueMsg> queue_tx,
                                      common::Receiver<PlayerControllerMsg> player_rx,
                                      common::Sender<ControllerPlayerMsg> player_tx,
                                      queue::EngineQueueHandle queue) {
    common::log::trace(controller_target, "Creating message channels in controller initialization");
    auto frames = make_three_channels<DecoderWriterMsg>();
    // Wake messages go from the controller to the writer, and the writer's reports come back on
    // the second channel.
    auto [wake_tx, wake_rx] = common::channel<ControllerWriterMsg>(channel_capacity);
    auto [writer_event_tx,
          writer_event_rx] = common::channel<WriterControllerMsg>(channel_capacity);

    // Opens the sound device here, on the controller thread; a device that cannot be opened ends
    // this thread, and with it the engine's start-up.
    auto writer = make_alsa_writer(std::move(wake_rx), std::move(writer_event_tx),
                                   std::move(frames.rx));
    common::log::debug(controller_target, "Spawning writer");
    common::JoinHandle writer_task = spawn_alsa_writer(std::move(writer));

    common::log::trace(controller_target,
                       "Creating message channels for decoders in controller initialization");
    // Commands go from the controller to each decoder, and events come back from each decoder to
    // the controller.
    auto commands = make_three_channels<ControllerDecoderMsg>();
    auto events = make_three_channels<DecoderControllerMsg>();

    common::log::debug(controller_target, "Spawning decoders");
    std::vector<DecoderChannels> decoders;
    for (std::size_t i = 0; i < 3; ++i) {
        common::log::trace(controller_target, "Creating decoder {}", i);
        // Decoder i takes index i of all three channel sets. The writer's frame receiver i, the
        // controller's event receiver i and its command sender i therefore all refer to decoder i.
        // Every decoder also gets the same queue handle from the controller's data.
        decoders.push_back(DecoderChannels{i, std::move(events.tx[i]), std::move(commands.rx[i]),
                                           std::move(frames.tx[i]), queue});
    }
    // Started from the back of the list (2, 1, 0); the handles still end up in index order.
    std::array<common::JoinHandle, 3> decoder_tasks;
    // The list is consumed from its back, so the handle is placed by the decoder's own id rather
    // than by the loop count.
    while (!decoders.empty()) {
        DecoderChannels channels = std::move(decoders.back());
        decoders.pop_back();
        const std::size_t id = channels.id;
        common::log::trace(controller_target, "Spawning decoder {} in controller", id);
        decoder_tasks[id] = spawn_decoder(std::move(channels));
    }

    // The controller keeps the writer's ends, the event receivers and the command senders. The
    // last two members start default-initialised.
    return ControllerComm{std::move(queue_tx),
                          std::move(player_rx),
                          std::move(player_tx),
                          std::move(wake_tx),
                          std::move(writer_event_rx),
                          std::move(writer_task),
                          std::move(events.rx),
                          std::move(commands.tx),
                          std::move(decoder_tasks),
                          {},
                          {}};
}

void run_controller(common::Sender<ControllerQueueMsg> queue_tx,
                    common::Receiver<PlayerControllerMsg> player_rx,
                    common::Sender<ControllerPlayerMsg> player_tx) {
    common::log::trace(controller_target, "Beginning controller initialization");
    // The data is created first because the decoders built in ControllerComm::create need its
    // queue handle.
    ControllerData data = ControllerData::create();
    ControllerComm comm = ControllerComm::create(std::move(queue_tx), std::move(player_rx),
                                                 std::move(player_tx), data.queue);
    run_controller_tasks(std::move(comm), std::move(data));
}

}  // namespace vellplayer::player_backend
