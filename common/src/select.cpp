/*
 * Select waits until any of several Selectable branches is ready. Each branch is attached to one
 * shared Signal. The signal's sequence is read before each poll, so a branch that turns ready
 * after the poll has already moved it, and wait(seen) does not sleep through that change.
 */
#include <utility>

#include "common/channel.hpp"

namespace common {

Select::Select(std::initializer_list<Selectable*> branches)
    : Select(std::vector<Selectable*>(branches)) {}

Select::Select(std::vector<Selectable*> branches)
    : branches_(std::move(branches)), signal_(std::make_shared<Signal>()) {
    for (Selectable* b : branches_) b->attach(signal_);
}

std::optional<std::size_t> Select::poll(std::size_t start) {
    const std::size_t n = branches_.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Branches are tried cyclically from start: with three branches and start 2, the order is
        // 2, 0, 1.
        const std::size_t i = (start + k) % n;
        if (branches_[i]->ready()) return i;
    }
    return std::nullopt;
}

std::size_t Select::wait(std::size_t start) {
    for (;;) {
        const auto seen = signal_->seq();
        if (auto i = poll(start)) return *i;
        signal_->wait(seen);
    }
}

std::optional<std::size_t> Select::wait_until(std::size_t start, Clock::time_point deadline) {
    for (;;) {
        const auto seen = signal_->seq();
        if (auto i = poll(start)) return i;
        // After a timeout the branches are polled once more, so a branch that turned ready at the
        // deadline is still reported.
        if (!signal_->wait(seen, deadline)) return poll(start);
    }
}

}  // namespace common
