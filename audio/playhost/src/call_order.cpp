#include "call_order.hpp"

#include <utility>

namespace playhost {

std::uint64_t CallOrder::take_turn() {
    std::lock_guard lk(m_);
    return next_turn_++;
}

void CallOrder::finish(std::uint64_t turn, Step step) {
    // The steps run under the lock, so that two workers finishing at once cannot run theirs out of
    // order. A step only hands a command to the engine without waiting and queues a reply.
    std::lock_guard lk(m_);
    ready_.emplace(turn, std::move(step));
    for (auto it = ready_.find(next_to_run_); it != ready_.end(); it = ready_.find(next_to_run_)) {
        Step next = std::move(it->second);
        ready_.erase(it);
        ++next_to_run_;
        next();
    }
}

}  // namespace playhost
