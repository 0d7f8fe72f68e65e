#pragma once
// A controller wired to channel ends that the test holds in place of the writer, the decoders, the
// queue handler and the player, so that its handshake, loop and handlers can be driven message by
// message and every message it sends can be read back.

#include <array>
#include <string>
#include <vector>

#include <common/channel.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend::testing {

// The other ends of every channel of a ControllerComm.
struct Peers {
    common::Receiver<ControllerQueueMsg> queue_rx;
    common::Sender<PlayerControllerMsg> player_tx;
    common::Receiver<ControllerPlayerMsg> started_rx;
    common::Receiver<ControllerWriterMsg> wake_rx;
    common::Sender<WriterControllerMsg> writer_tx;
    std::array<common::Sender<DecoderControllerMsg>, 3> decoder_tx;    // events
    std::array<common::Receiver<ControllerDecoderMsg>, 3> decoder_rx;  // commands
};

struct FakeEngine {
    ControllerComm comm;
    Peers peers;
};

// Channels of `capacity` (the engine's own capacity unless a test needs deeper ones).
FakeEngine make_fake_engine(std::size_t capacity = channel_capacity);

// Puts the start-up messages of the writer and the three decoders on their channels.
void send_started_messages(Peers& peers);

// Short forms of the messages waiting on a channel, taken without waiting: the debug form, with an
// item shown by its title only ("PlayMsg(M)", "SetVolume(0.2)", "Activate").
std::vector<std::string> take_all(common::Receiver<ControllerDecoderMsg>& rx);
std::vector<std::string> take_all(common::Receiver<ControllerQueueMsg>& rx);
std::size_t count_waiting(common::Receiver<ControllerWriterMsg>& rx);

// An item without media, named by its title.
MediaCore item(const std::string& title);

}  // namespace vellplayer::player_backend::testing
