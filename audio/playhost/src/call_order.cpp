#include "call_order.hpp"

#include <utility>

namespace playhost {

std::uint64_t CallOrder::take_turn() {
    std::lock_guard lk(m_);
    return next_turn_++;
}

void CallOrder::finish(std::uint64_t turn, Step step) {
    std::unique_lock lk(m_);
    ready_.emplace(turn, std::move(step));
    // One runner at a time keeps the steps in order; the runner takes every step that becomes
    // ready in turn while it runs, so none is left behind when it stops.
    if (running_) return;
    running_ = true;
    for (auto it = ready_.find(next_to_run_); it != ready_.end(); it = ready_.find(next_to_run_)) {
        Step next = std::move(it->second);
        ready_.erase(it);
        lk.unlock();
        next();
        lk.lock();
        ++next_to_run_;
    }
    running_ = false;
}

}  // namespace playhost
