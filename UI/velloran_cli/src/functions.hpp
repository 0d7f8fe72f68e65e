#pragma once
// Calls with a time limit: the operation runs on a worker thread of its own and hands its result
// over a one-shot channel; the caller waits at most the limit and never waits for the worker
// afterwards. A worker whose caller gave up runs on until its operation ends, then drops its
// result and ends without a word.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <common/channel.hpp>
#include <common/panic.hpp>

namespace velloran_cli::functions {

// Places for live workers. Abandoned workers stay blocked in their bus call until the player
// answers or leaves the bus, so an unresponsive player would otherwise leave four more threads
// with open connections behind on every page draw.
class WorkerSlots {
public:
    explicit WorkerSlots(std::ptrdiff_t capacity) : free_(capacity) {}
    // Takes a place, waiting for one until `deadline` at most.
    bool acquire_until(common::Clock::time_point deadline);
    void release();
    std::ptrdiff_t in_use() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::ptrdiff_t free_;        // guarded by m_
    std::ptrdiff_t in_use_ = 0;  // guarded by m_
};

// The program's places; shared with every worker, so they outlive main's exit while one still runs.
std::shared_ptr<WorkerSlots> status_worker_slots();

// Runs `operation` (returning T) on a new worker thread and waits at most `limit` for its result.
// Nothing when the limit passed (waiting for a worker place included) or the worker ended without
// a result. Failing to start a thread is a panic.
template <typename T, typename Operation>
std::optional<T> execute_with_timeout(Operation operation, std::chrono::nanoseconds limit,
                                      std::shared_ptr<WorkerSlots> slots = status_worker_slots()) {
    const auto deadline = common::Clock::now() + limit;
    if (!slots->acquire_until(deadline)) return std::nullopt;
    auto [sender, receiver] = common::oneshot<T>();
    // The worker owns everything it touches (the operation with its own bus connection, the
    // sender, its share of the places), so it may outlive this call and the caller.
    std::thread worker(
        [sender = std::move(sender), operation = std::move(operation), slots]() mutable {
            struct Release {
                WorkerSlots& slots;
                ~Release() { slots.release(); }
            } release{*slots};
            common::run_thread("status read", [&] {
                // After the caller gave up, the result comes back here and is dropped.
                (void)std::move(sender).send(operation());
            });
        });
    worker.detach();
    auto result = receiver.recv_until(deadline);
    if (!result) return std::nullopt;
    return std::move(*result);
}

}  // namespace velloran_cli::functions
