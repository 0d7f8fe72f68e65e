#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/log.hpp"

namespace {

using common::log::Level;

class CountingLogger : public common::log::Logger {
public:
    explicit CountingLogger(Level max) : max_(max) {}
    Level max_level() const noexcept override { return max_; }
    void write(const common::log::Record&) noexcept override { count.fetch_add(1); }
    std::atomic<int> count{0};

private:
    Level max_;
};

TEST(LogFacade, PassesRecordsUpToTheBackEndsLevel) {
    common::log::set_logger(nullptr);
    EXPECT_FALSE(common::log::enabled(Level::Error));
    common::log::error("t", "dropped without a back end");

    auto logger = std::make_shared<CountingLogger>(Level::Info);
    common::log::set_logger(logger);
    common::log::info("t", "kept {}", 1);
    common::log::debug("t", "dropped {}", 2);
    EXPECT_EQ(logger->count.load(), 1);
    EXPECT_EQ(common::log::current_logger(), logger);
    common::log::set_logger(nullptr);
}

// A task whose handle was dropped may still be logging while the program exits; its records must
// not touch the facade's state after static destruction (under AddressSanitizer the old form
// reported a use after free here, or hung in the report).
TEST(LogFacadeDeathTest, WritingWhileTheProgramExitsIsSafe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<CountingLogger>(Level::Trace);
            common::log::set_logger(logger);
            std::thread([] {
                for (;;) common::log::info("t", "still here");
            }).detach();
            while (logger->count.load() == 0) std::this_thread::yield();
            logger.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
