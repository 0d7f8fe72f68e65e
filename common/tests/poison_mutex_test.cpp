/*
 * Checks PoisonMutex. lock() gives an optional-like guard that dereferences twice to the value and
 * unlocks at scope end. A panic while a guard is held makes every later lock come back empty. A
 * guard taken and dropped during unwinding leaves the mutex usable.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/panic.hpp"
#include "common/poison_mutex.hpp"

namespace {

TEST(PoisonMutex, GuardGivesValueAndReleases) {
    common::PoisonMutex<int> m(5);
    {
        auto g = m.lock();
        ASSERT_TRUE(g.has_value());
        **g = 7;
    }
    auto g = m.lock();
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(**g, 7);
}

TEST(PoisonMutex, PanicWhileHoldingPoisonsForEveryLaterLock) {
    common::PoisonMutex<int> m(1);
    std::thread t([&] {
        common::run_thread("holder", [&] {
            auto g = m.lock();
            common::panic("holder failed");
        });
    });
    t.join();
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_FALSE(m.lock().has_value());
    EXPECT_FALSE(m.lock().has_value());  // stays poisoned
}

TEST(PoisonMutex, GuardTakenDuringUnwindingDoesNotPoison) {
    common::PoisonMutex<int> m(1);
    struct LocksInDestructor {
        common::PoisonMutex<int>& m;
        // This guard is both taken and destroyed while the throw below unwinds.
        ~LocksInDestructor() { (void)m.lock(); }
    };
    try {
        LocksInDestructor l{m};
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.is_poisoned());
}

}  // namespace
