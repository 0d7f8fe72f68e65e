/*
 * Tests the LED reporting in two ways: output_debug against fixed ProcessOutput values, and
 * set_led against a StandInSudo that records its arguments and answers with a chosen status and
 * streams. Standard output is captured around each set_led call, so both printed lines are
 * compared whole, including the newline after each.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <common/process.hpp>

#include "netwarden/led.hpp"
#include "stand_in_sudo.hpp"

namespace {

using namespace netwarden::led;
using netwarden_testing::StandInSudo;

// Holds everything set_led prints, since print_line writes through stdout.
std::string captured_set_led(LedPattern pattern) {
    testing::internal::CaptureStdout();
    set_led(pattern);
    return testing::internal::GetCapturedStdout();
}

// The second line expected when sudo exits 0 with both streams empty.
const std::string empty_success =
    "LED set successfully: Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", "
    "stderr: \"\" }\n";

TEST(OutputDebug, ShowsRawStatusAndQuotedOrByteStreams) {
    struct Row {
        common::ProcessOutput output;
        const char* expected;
    };
    // 5 << 8 is the wait status of an exit with 5, printed as 1280. SIGKILL alone is a death by
    // signal 9, and 256 is an exit with 1. The third row checks the escapes for tab, quote,
    // backslash and carriage return. In the fourth row, \xff and \0 make stdout invalid UTF-8, so
    // it becomes byte values while stderr "ok" stays quoted.
    const Row rows[] = {
        {{0, "", ""},
         "Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", stderr: \"\" }"},
        {{5 << 8, "", "Failed to start glow_flash.service: Unit glow_flash.service not found.\n"},
         "Output { status: ExitStatus(unix_wait_status(1280)), stdout: \"\", stderr: \"Failed to "
         "start glow_flash.service: Unit glow_flash.service not found.\\n\" }"},
        {{SIGKILL, "a\t\"b\"\\\r", ""},
         "Output { status: ExitStatus(unix_wait_status(9)), stdout: \"a\\t\\\"b\\\"\\\\\\r\", "
         "stderr: \"\" }"},
        {{256, std::string("h\xff\0", 3), "ok"},
         "Output { status: ExitStatus(unix_wait_status(256)), stdout: [104, 255, 0], stderr: "
         "\"ok\" }"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(output_debug(r.output), r.expected);
    }
}

TEST(SetLed, StartsTheUnitOfEachPatternWithTwoLines) {
    struct Row {
        LedPattern pattern;
        const char* line;
        const char* unit;
    };
    constexpr Row rows[] = {
        {LedPattern::Breathe, "Setting LED to Breathe", "glow_breathe"},
        {LedPattern::Flash5, "Setting LED to Flash5", "glow_flash_5"},
        {LedPattern::Flash2, "Setting LED to Flash2", "glow_flash_2"},
        {LedPattern::Flash, "Setting LED to Flash", "glow_flash"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.unit);
        StandInSudo sudo;
        EXPECT_EQ(captured_set_led(r.pattern), std::string(r.line) + "\n" + empty_success);
        EXPECT_EQ(sudo.calls(), std::string("systemctl start ") + r.unit + "\n");
    }
}

TEST(SetLed, AFailedCommandIsStillReportedAsSet) {
    StandInSudo sudo(5, "",
                     "Failed to start glow_flash.service: Unit glow_flash.service not found.\n");
    // The exit status 5 appears as 1280 under the success line, because only a failure to start
    // the command counts as an error.
    EXPECT_EQ(captured_set_led(LedPattern::Flash),
              "Setting LED to Flash\n"
              "LED set successfully: Output { status: ExitStatus(unix_wait_status(1280)), stdout: "
              "\"\", stderr: \"Failed to start glow_flash.service: Unit glow_flash.service not "
              "found.\\n\" }\n");
}

TEST(SetLed, ACommandThatCannotStartIsReportedWithTheSystemsMessage) {
    StandInSudo sudo;
    sudo.remove_from_path();
    EXPECT_EQ(captured_set_led(LedPattern::Breathe),
              "Setting LED to Breathe\n"
              "Error setting LED: No such file or directory (os error 2)\n");
    EXPECT_EQ(sudo.calls(), "");
}

}  // namespace
