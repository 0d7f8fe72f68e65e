/*
 * Checks execute_with_timeout, which runs a callable on a worker that holds one place of a shared
 * WorkerSlots counter, and hands back the callable's value only if it arrives within the limit.
 * The tests cover four cases: a result that comes in time, a worker that blocks past the limit and
 * is left running, a worker that ends by panic, and the cap on how many blocked workers may pile
 * up. Each test shares its slots through a shared_ptr. Each one ends by waiting for in_use() to
 * reach zero, so no worker outlives the state the test captured.
 */
#include "functions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace velloran_cli::functions {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until every worker of `slots` has ended.
bool wait_for_workers_to_end(const WorkerSlots& slots) {
    // The 5 s bound turns a worker that never ends into a false result instead of a hung test.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (slots.in_use() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polls in_use() every 5 ms, which gives about 1000 checks before the deadline passes.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ExecuteWithTimeout, GivesTheResultThatComesInTime) {
    // Four places, so the single worker never has to wait for a free one.
    auto slots = std::make_shared<WorkerSlots>(4);
    const auto result = execute_with_timeout<int>([] { return 42; }, 1s, slots);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(wait_for_workers_to_end(*slots));
}

TEST(ExecuteWithTimeout, GivesUpAtTheLimitAndTheLateResultIsDropped) {
    auto slots = std::make_shared<WorkerSlots>(4);
    std::promise<void> go;
    // A shared_future can be copied into the lambda. The worker blocks on it until go.set_value()
    // releases it.
    std::shared_future<void> released = go.get_future().share();
    // The weak_ptr watches the late value without keeping it alive, so expired() later shows
    // whether anything still held the dropped result.
    std::weak_ptr<int> late;
    const auto start = std::chrono::steady_clock::now();
    const auto result = execute_with_timeout<std::shared_ptr<int>>(
        [released, &late] {
            released.wait();
            auto value = std::make_shared<int>(7);
            late = value;
            return value;
        },
        200ms, slots);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result);
    // The caller waits out the 200 ms limit but returns long before the worker could end, hence
    // the 1 s upper bound.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1s);
    // The caller did not wait for the worker: it is still blocked in its operation.
    EXPECT_EQ(slots->in_use(), 1);
    // This releases the worker, which then returns its value to no one. The wait below must finish
    // before `late` leaves scope, because the worker writes through a reference to it.
    go.set_value();
    ASSERT_TRUE(wait_for_workers_to_end(*slots));
    // Once the worker has ended, no copy of its shared_ptr survives, so the late result was
    // discarded rather than kept.
    EXPECT_TRUE(late.expired());
}

TEST(ExecuteWithTimeout, AWorkerThatEndsWithoutAResultGivesNothingAtOnce) {
    auto slots = std::make_shared<WorkerSlots>(4);
    const auto start = std::chrono::steady_clock::now();
    const auto result = execute_with_timeout<int>(
        []() -> int { common::panic("status read failed"); }, 5s, slots);
    EXPECT_FALSE(result);
    // This is well under the 5 s limit: a worker that ends without a value is noticed at once, not
    // at the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(wait_for_workers_to_end(*slots));
}

TEST(ExecuteWithTimeout, AbandonedWorkersAreBounded) {
    // Only two places, so two blocked workers fill the pool.
    auto slots = std::make_shared<WorkerSlots>(2);
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    const auto blocked = [released] {
        released.wait();
        return 1;
    };
    // Each of these calls times out after 50 ms and leaves its worker blocked, still holding a
    // place.
    EXPECT_FALSE(execute_with_timeout<int>(blocked, 50ms, slots));
    EXPECT_FALSE(execute_with_timeout<int>(blocked, 50ms, slots));
    EXPECT_EQ(slots->in_use(), 2);
    // No place is free: the third read waits for one within its own limit, then gives up without
    // starting a worker.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(execute_with_timeout<int>([] { return 3; }, 100ms, slots));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // The count is still 2, so the refused call never started a worker.
    EXPECT_EQ(slots->in_use(), 2);

    // A place that frees up during the wait is taken.
    std::thread releaser([&] {
        // After about 50 ms both blocked workers are released. That frees places well inside the 2
        // s limit of the call below.
        std::this_thread::sleep_for(50ms);
        go.set_value();
    });
    EXPECT_EQ(execute_with_timeout<int>([] { return 3; }, 2s, slots), 3);
    // Joined before `go` and `released` leave scope, since the thread uses `go` by reference.
    releaser.join();
    EXPECT_TRUE(wait_for_workers_to_end(*slots));
}

}  // namespace
}  // namespace velloran_cli::functions
