/*
 * Checks common::run_process, which runs an argument vector and returns both output streams and
 * the raw wait status, or an errno when the program cannot start.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "common/process.hpp"

namespace {

TEST(RunProcess, CapturesBothStreamsAndRawStatus) {
    auto r = common::run_process(
        {"sh", "-c", "printf out; printf err >&2; read x || echo eof; exit 3"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->stdout_bytes, "outeof\n");  // stdin is /dev/null
    EXPECT_EQ(r->stderr_bytes, "err");
    ASSERT_TRUE(WIFEXITED(r->wait_status));
    EXPECT_EQ(WEXITSTATUS(r->wait_status), 3);
    // The raw status holds the exit code in its second byte, so 3 << 8 = 768.
    EXPECT_EQ(r->wait_status, 768);
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // 300000 bytes on each stream is more than a pipe usually buffers, so the child stalls unless
    // both pipes are drained while it runs.
    auto r = common::run_process(
        {"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->stdout_bytes.size(), 300000u);
    EXPECT_EQ(r->stderr_bytes.size(), 300000u);
}

TEST(RunProcess, MissingProgramIsAnErrno) {
    auto r = common::run_process({"no-such-program-velloran"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ENOENT);
}

}  // namespace
