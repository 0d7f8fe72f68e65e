/*
 * Keeps a counted pool of worker places under one mutex. acquire_until waits until a place is free
 * or the deadline passes; release returns a place and wakes one waiter.
 */
#include "functions.hpp"

#include "constants.hpp"

namespace velloran_cli::functions {

bool WorkerSlots::acquire_until(common::Clock::time_point deadline) {
    std::unique_lock lk(m_);
    if (!cv_.wait_until(lk, deadline, [&] { return free_ > 0; })) return false;
    --free_;
    ++in_use_;
    return true;
}

void WorkerSlots::release() {
    {
        std::lock_guard lk(m_);
        ++free_;
        --in_use_;
    }
    cv_.notify_one();
}

std::ptrdiff_t WorkerSlots::in_use() const {
    std::lock_guard lk(m_);
    return in_use_;
}

std::shared_ptr<WorkerSlots> status_worker_slots() {
    // Made once, on first call; every caller gets a copy of the same pointer.
    static const auto slots = std::make_shared<WorkerSlots>(max_status_workers);
    return slots;
}

}  // namespace velloran_cli::functions
