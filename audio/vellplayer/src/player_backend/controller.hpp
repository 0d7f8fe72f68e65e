#pragma once
// The controller task: owns the playback state, starts the writer and the three decoders, and
// turns player commands and task events into decoder commands, writer wake-ups and queue updates.

#include <common/channel.hpp>

#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {

// The controller task's body (runs on its own thread until one of its channels closes).
void run_controller(common::Sender<ControllerQueueMsg> queue_tx,
                    common::Receiver<PlayerControllerMsg> player_rx,
                    common::Sender<ControllerPlayerMsg> player_tx);

}  // namespace vellplayer::player_backend
