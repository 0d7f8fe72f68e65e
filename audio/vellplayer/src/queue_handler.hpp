#pragma once
// The queue handler task: applies the controller's queue updates to the mirror and the two
// shared volume values, one message at a time, until the controller's channel end is gone.

#include <memory>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "player_backend/messages.hpp"
#include "queue.hpp"

namespace vellplayer::queue_handler {

class QueueHandler {
public:
    QueueHandler(std::shared_ptr<queue::Mirror> queue,
                 common::Receiver<player_backend::ControllerQueueMsg> receiver,
                 std::shared_ptr<queue::SharedVolume> volume,
                 std::shared_ptr<queue::SharedVolume> ducking_volume);

    // Moves the handler onto its own thread ("queue_handler").
    static common::JoinHandle spawn(QueueHandler handler);

    // The task body; returns when the update channel is closed and drained.
    void run();

private:
    std::shared_ptr<queue::Mirror> queue_;
    common::Receiver<player_backend::ControllerQueueMsg> receiver_;
    std::shared_ptr<queue::SharedVolume> volume_;
    std::shared_ptr<queue::SharedVolume> ducking_volume_;
};

}  // namespace vellplayer::queue_handler
