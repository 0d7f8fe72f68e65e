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
    run_steps(lk);
}

bool CallOrder::place(std::uint64_t turn, Step step) {
    std::lock_guard lk(m_);
    ready_.emplace(turn, std::move(step));
    if (running_ || !ready_.contains(next_to_run_)) return false;
    running_ = true;  // on behalf of the worker that will call run_ready()
    return true;
}

void CallOrder::run_ready() {
    std::unique_lock lk(m_);
    run_steps(lk);
}

void CallOrder::run_steps(std::unique_lock<std::mutex>& lk) {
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
