#include "call_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace playhost {
namespace {

using namespace std::chrono_literals;

// The steps run in the order of the turns, whatever order the builds finish in.
TEST(CallOrder, StepsRunInTurnOrderWhateverOrderTheyFinishIn) {
    const std::vector<std::vector<int>> finish_orders = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    for (const auto& order : finish_orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        CallOrder gate;
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(gate.take_turn(), i);
        std::vector<int> ran;
        for (const int turn : order) {
            gate.finish(static_cast<std::uint64_t>(turn), [&ran, turn] { ran.push_back(turn); });
        }
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    }
}

// A step that waits (for room in the engine's command channel) holds up only the later steps: the
// bus thread still takes turns and the other workers hand over their steps and go on, and the
// waiting worker runs those steps, in order, once its own is done.
TEST(CallOrder, AWaitingStepHoldsNeitherTheBusThreadNorOtherWorkers) {
    CallOrder gate;
    for (int i = 0; i < 3; ++i) (void)gate.take_turn();
    std::mutex m;
    std::vector<std::string> ran;
    const auto note = [&](std::string what) {
        std::lock_guard lk(m);
        ran.push_back(std::move(what));
    };
    std::latch step_started(1);
    std::promise<void> room;
    std::jthread head([&] {
        gate.finish(0, [&] {
            step_started.count_down();
            room.get_future().wait();
            note("0");
        });
    });
    step_started.wait();

    // Another worker and the bus thread, while step 0 waits. Were the step run under the gate's
    // lock, they would wait for it: given 5 s, they are let go by the room below.
    auto others = std::async(std::launch::async, [&] {
        gate.finish(2, [&] {
            note("2 on " + std::string(std::this_thread::get_id() == head.get_id()
                                           ? "the waiting worker"
                                           : "another thread"));
        });
        gate.finish(1, [&] { note("1"); });
        return gate.take_turn();
    });
    const bool returned_while_waiting = others.wait_for(5s) == std::future_status::ready;
    room.set_value();
    EXPECT_TRUE(returned_while_waiting);
    EXPECT_EQ(others.get(), 3U);
    head.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2 on the waiting worker"}));
}

// The bus thread never runs a step: a step it places is run by the worker of the turn before it,
// or, when that one has run and no worker runs steps, by the worker it is told to call run_ready()
// on; place() says which, and a worker asked for is the only runner until it is done.
TEST(CallOrder, AStepPlacedFromTheBusThreadRunsOnAWorker) {
    CallOrder gate;
    for (int i = 0; i < 4; ++i) (void)gate.take_turn();
    std::vector<int> ran;
    const auto step = [&ran](int turn) { return [&ran, turn] { ran.push_back(turn); }; };

    EXPECT_FALSE(gate.place(1, step(1)));  // turn 0 has not run: left for its worker
    EXPECT_TRUE(ran.empty());
    gate.finish(0, step(0));  // the worker of turn 0 runs turn 1 after its own
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));

    EXPECT_TRUE(gate.place(2, step(2)));  // its turn, nobody running: a worker is asked for
    gate.finish(3, step(3));              // another worker does not start running before it
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    gate.run_ready();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace playhost
