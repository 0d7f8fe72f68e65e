#pragma once
// Threads for the blocking part of bus calls (item builds). Jobs run in the order they came, on
// whichever worker is free; a job that panics ends with its report and the worker goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace playhost {

class WorkerPool {
public:
    // Throws std::system_error when a thread cannot be started (none is left running then).
    explicit WorkerPool(std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Jobs not yet started are dropped; running ones are waited for.
    ~WorkerPool() { stop(); }

    void submit(std::function<void()> job);

private:
    void run();
    void stop() noexcept;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;  // guarded by m_
    bool stopping_ = false;                   // guarded by m_
    std::vector<std::jthread> threads_;
};

}  // namespace playhost
