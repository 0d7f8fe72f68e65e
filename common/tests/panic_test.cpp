/*
 * Checks the panic helpers. A common::panic inside common::run_thread stops only that closure and
 * prints a "thread '<name>' panicked: <message>" report on standard error. common::run_main turns
 * a panic or a stray exception into exit status 101 and passes normal returns through. The expect
 * helpers throw Panic with the caller's context.
 */
#include <gtest/gtest.h>

#include <expected>
#include <thread>

#include "common/panic.hpp"

namespace {

TEST(Panic, EndsOnlyTheThreadWithAReport) {
    testing::internal::CaptureStderr();
    bool after = false;
    std::thread t([&] {
        const bool ok = common::run_thread("worker", [&] {
            common::panic("boom");
            after = true;
        });
        // This line still runs, because the panic ends the closure but not the std::thread;
        // run_thread reports the panic by returning false.
        EXPECT_FALSE(ok);
    });
    t.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(after);
    EXPECT_NE(err.find("thread 'worker' panicked: boom"), std::string::npos) << err;
}

TEST(Panic, MainExitsWith101) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(common::run_main([]() -> int { common::panic("fatal"); }), 101);
    EXPECT_EQ(common::run_main([] { return 3; }), 3);
    // An exception that is not a Panic is still reported as a panic, using its what() text.
    EXPECT_EQ(common::run_main([]() -> int { throw std::runtime_error("stray"); }), 101);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("panicked: fatal"), std::string::npos);
    EXPECT_NE(err.find("panicked: stray"), std::string::npos);
}

TEST(Panic, ExpectHelpersReportWithErrorText) {
    std::expected<int, int> bad = std::unexpected(4);
    try {
        common::expect_ok(bad, "Failed to open", [](int e) { return "code " + std::to_string(e); });
        FAIL();
    } catch (const common::Panic& p) {
        EXPECT_STREQ(p.what(), "Failed to open: code 4");
    }
    EXPECT_EQ(common::expect_ok(std::expected<int, int>(3), "x", [](int) { return ""; }), 3);
    EXPECT_THROW(common::expect_some(std::optional<int>{}, "absent"), common::Panic);
}

}  // namespace
