/*
 * Maps each LED pattern to its progress line and its unit name, runs `sudo systemctl start UNIT`
 * through common::run_process and prints what came of it. output_debug and os_error_text turn the
 * process result or the errno into that printed text. stream_debug picks the quoted or byte-list
 * form for each captured stream separately.
 */
#include "netwarden/led.hpp"

#include <cstring>
#include <span>
#include <utility>

#include <common/text.hpp>

#include "output.hpp"

namespace netwarden::led {

namespace {

// Valid UTF-8 is quoted with escapes. Anything else becomes a list of byte values, e.g. "h\xff\0"
// gives [104, 255, 0].
std::string stream_debug(const std::string& bytes) {
    if (common::is_valid_utf8(bytes)) return common::debug_quoted(bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return common::debug_bytes(std::span<const unsigned char>(data, bytes.size()));
}

}  // namespace

std::string_view led_line(LedPattern pattern) noexcept {
    switch (pattern) {
        case LedPattern::Breathe: return "Setting LED to Breathe";
        case LedPattern::Flash5: return "Setting LED to Flash5";
        case LedPattern::Flash2: return "Setting LED to Flash2";
        case LedPattern::Flash: return "Setting LED to Flash";
    }
    // Each of the four enumerators returns inside the switch above.
    std::unreachable();
}

std::string_view led_unit(LedPattern pattern) noexcept {
    switch (pattern) {
        case LedPattern::Breathe: return "glow_breathe";
        case LedPattern::Flash5: return "glow_flash_5";
        case LedPattern::Flash2: return "glow_flash_2";
        case LedPattern::Flash: return "glow_flash";
    }
    std::unreachable();
}

std::string output_debug(const common::ProcessOutput& output) {
    // The wait status is printed raw, not decoded: a command that exits with 5 shows as 1280.
    return "Output { status: ExitStatus(unix_wait_status(" + std::to_string(output.wait_status) +
           ")), stdout: " + stream_debug(output.stdout_bytes) +
           ", stderr: " + stream_debug(output.stderr_bytes) + " }";
}

std::string os_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) +
           ")";
}

void set_led(LedPattern pattern) {
    print_line(led_line(pattern));
    auto output = common::run_process(
        {"sudo", "systemctl", "start", std::string(led_unit(pattern))});
    // Any command that ran takes this branch, whatever its exit status. Only a failure to start it
    // at all reaches the errno branch.
    if (output) {
        print_line("LED set successfully: " + output_debug(*output));
    } else {
        print_line("Error setting LED: " + os_error_text(output.error()));
    }
}

}  // namespace netwarden::led
