#pragma once
// The service's log back end: one line per record on standard output, in the form
//   2026-01-31T12:00:00.123Z INFO  [playhost] DBus Server Running
// with the level word coloured when colour is in force.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <common/log.hpp>

namespace playhost {

// The colour switches as found in the environment; a variable that is unset, or whose value is
// not valid UTF-8, is nullopt.
struct ColourEnv {
    std::optional<std::string> clicolor_force;
    std::optional<std::string> no_color;
    std::optional<std::string> clicolor;
};

ColourEnv read_colour_env();

// CLICOLOR_FORCE other than "0" forces colour (even over NO_COLOR); otherwise NO_COLOR turns it
// off; otherwise colour when CLICOLOR is not "0" and the output is a terminal.
bool colour_in_force(const ColourEnv& env, bool output_is_terminal);

// The message as one line that reads the same everywhere: every control character (C0, DEL, C1)
// written in its debug form ("\n", "\u{1b}", "\u{85}"), and so the line separators U+2028 and
// U+2029 and the direction overrides and isolates (U+202A to U+202E, U+2066 to U+2069); bytes that
// are not UTF-8 as U+FFFD; everything else as it is. A line break in a pushed path or a terminal
// escape in a song title would otherwise start a line that reads as a record of its own, or drive
// the reader's terminal.
std::string escape_controls(std::string_view message);

// One whole log line, newline included, whatever the message holds. The fraction of the second
// is cut to milliseconds.
std::string format_line(const common::log::Record& record,
                        std::chrono::system_clock::time_point when, bool colour);

class StdoutLogger : public common::log::Logger {
public:
    common::log::Level max_level() const noexcept override { return common::log::Level::Trace; }
    // Called from any thread; each line goes out in one write, so lines never interleave.
    void write(const common::log::Record& record) noexcept override;

private:
    std::once_flag colour_decided_;
    bool colour_ = false;  // written once under colour_decided_
    std::mutex out_;       // serialises the writes to standard output
};

}  // namespace playhost
