/*
 * Runs a task that takes the controller's messages one at a time and applies each to state shared
 * with the player handle. A snapshot replaces the whole mirror queue, and a volume message stores
 * into the plain or the ducking volume. The mirror's lock is held while each message is applied,
 * volume stores included. A failed lock on any of them therefore ends the task by panic, and the
 * mirror is left poisoned with it.
 */
#include "queue_handler.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <common/log.hpp>
#include <common/panic.hpp>

namespace vellplayer::queue_handler {

namespace {

constexpr std::string_view target = "vellplayer::queue_handler";

// Stores a volume value. A poisoned lock ends the task; the caller holds the mirror's guard, so
// the mirror is poisoned with it and the engine handle's song reads report it.
void store(queue::SharedVolume& shared, float value, std::string_view what) {
    auto guard = shared.lock();
    if (!guard) common::panic(fmt::format("Failed to lock {}: PoisonError {{ .. }}", what));
    **guard = value;
}

}  // namespace

QueueHandler::QueueHandler(std::shared_ptr<queue::Mirror> queue,
                           common::Receiver<player_backend::ControllerQueueMsg> receiver,
                           std::shared_ptr<queue::SharedVolume> volume,
                           std::shared_ptr<queue::SharedVolume> ducking_volume)
    : queue_(std::move(queue)),
      receiver_(std::move(receiver)),
      volume_(std::move(volume)),
      ducking_volume_(std::move(ducking_volume)) {}

common::JoinHandle QueueHandler::spawn(QueueHandler handler) {
    return common::spawn("queue_handler", [h = std::move(handler)]() mutable { h.run(); });
}

void QueueHandler::run() {
    common::log::debug(target, "Starting queue handler core loop");
    // The loop ends when recv yields nothing. The lock is taken anew for each message, so readers
    // of the mirror wait only while one message is applied.
    while (auto msg = receiver_.recv()) {
        auto guard = queue_->lock();
        if (!guard) common::panic("Failed to lock queue because main thread panicked");
        common::log::trace(target, "Queue handler received message");
        queue::MediaQueue& mirror = **guard;
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, player_backend::mirror_msg::Snapshot>)
                    mirror = std::move(v.queue);
                else if constexpr (std::is_same_v<T, player_backend::mirror_msg::SetVolume>)
                    store(*volume_, v.volume, "volume");
                else {
                    // Fails to compile if a new message kind is added without a branch of its own.
                    static_assert(std::is_same_v<T, player_backend::mirror_msg::SetDuckingVolume>);
                    store(*ducking_volume_, v.volume, "ducking volume");
                }
            },
            *msg);
    }
}

}  // namespace vellplayer::queue_handler
