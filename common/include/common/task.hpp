#pragma once
// A task is one named thread that owns its state. Its handle may be kept without ever being
// awaited: dropping the handle lets the thread run on to its own end.

#include <string>
#include <thread>
#include <utility>

#include "common/panic.hpp"

namespace common {

class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::thread t) noexcept : thread_(std::move(t)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~JoinHandle() {
        if (thread_.joinable()) thread_.detach();
    }
    // Waits for the task to end (tests and orderly shutdown only).
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool joinable() const noexcept { return thread_.joinable(); }

private:
    std::thread thread_;
};

// Starts `body` on a new thread named `name`; a panic inside ends only that thread, after its
// report.
template <typename Body>
JoinHandle spawn(std::string name, Body body) {
    return JoinHandle(std::thread([name = std::move(name), body = std::move(body)]() mutable {
        set_thread_name(name);
        run_thread(name, [&] { body(); });
    }));
}

}  // namespace common
