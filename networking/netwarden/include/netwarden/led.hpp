#pragma once
// The status LED as the hotspot guard sets it: by starting the LED unit of a pattern with
// `sudo systemctl start UNIT`.

#include <cstdint>
#include <string>
#include <string_view>

#include <common/process.hpp>

namespace netwarden::led {

enum class LedPattern : std::uint8_t {
    Breathe = 0,
    Flash5 = 1,
    Flash2 = 2,
    Flash = 3,
};

// The line printed before the command: "Setting LED to Breathe", …
std::string_view led_line(LedPattern pattern) noexcept;
// The unit the pattern starts: "glow_breathe", "glow_flash_5", "glow_flash_2", "glow_flash".
std::string_view led_unit(LedPattern pattern) noexcept;

// The one-line debug form of a finished command:
// Output { status: ExitStatus(unix_wait_status(N)), stdout: "…", stderr: "…" }, each stream
// quoted when it is UTF-8 and a list of byte values otherwise.
std::string output_debug(const common::ProcessOutput& output);
// The display text of an operating-system error: its message, then " (os error N)".
std::string os_error_text(int errno_value);

// Prints the pattern's line, runs `sudo systemctl start UNIT` (found through PATH, stdin from
// /dev/null, both streams captured) to its end and prints its outcome: "LED set successfully: "
// with the debug form whatever the status, or "Error setting LED: " when it could not start.
// Never fails: the LED is only a report, and the caller goes on either way. Blocks the calling
// thread until the command has ended.
void set_led(LedPattern pattern);

}  // namespace netwarden::led
