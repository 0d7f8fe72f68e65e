#pragma once
// What a VellPlayer handle holds: its ends of the engine's channels, the tasks' handles, and the
// state it shares with the queue handler (the mirror queue and the two volume values, each behind
// its own poisonable mutex, written by the queue handler thread and read by the handle's callers).

#include <memory>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "player_backend/messages.hpp"
#include "queue.hpp"

namespace vellplayer::detail {

struct PlayerShared {
    std::shared_ptr<queue::Mirror> queue;
    // Taken by several callers at once: try_send never waits and locks only the channel.
    common::Sender<player_backend::PlayerControllerMsg> controller_tx;
    // Read once, for the start-up confirmation; kept unread afterwards.
    common::Receiver<player_backend::ControllerPlayerMsg> controller_rx;
    // Kept, never awaited: dropping the handle lets the tasks run on to their own end.
    common::JoinHandle controller_task;
    common::JoinHandle queue_handler_task;
    std::shared_ptr<queue::SharedVolume> volume;
    std::shared_ptr<queue::SharedVolume> ducking_volume;
};

}  // namespace vellplayer::detail
