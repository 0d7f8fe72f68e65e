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

}  // namespace
}  // namespace playhost
