#include "stdout_logger.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <common/text.hpp>
#include <fmt/format.h>

namespace playhost {

namespace {

using common::log::Level;

std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The escape sequence that starts the level's colour; TRACE stays plain.
const char* colour_code(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[36m";
        case Level::Debug: return "\x1b[35m";
        case Level::Trace: return nullptr;
    }
    return nullptr;
}

// A control character is a C0 code (below 0x20), DEL, or a C1 code (U+0080 to U+009F, in UTF-8
// the byte 0xC2 and then 0x80 to 0x9F); gives how many bytes at `i` make one, 0 for none.
std::size_t control_length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return 1;
    if (b == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

// One control character as the debug form spells it ("\n", "\u{1b}", "\u{85}"), without the
// quotes: the debug form escapes every C0, DEL and C1 code.
std::string escaped_control(std::string_view control) {
    const std::string quoted = common::debug_quoted(control);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string escape_controls(std::string_view message) {
    std::string out;
    std::size_t copied = 0;  // bytes of `message` already in `out`
    for (std::size_t i = 0; i < message.size();) {
        const std::size_t n = control_length(message, i);
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(message, copied, i - copied);
        out += escaped_control(message.substr(i, n));
        i += n;
        copied = i;
    }
    if (copied == 0) return std::string(message);
    out.append(message, copied);
    return out;
}

ColourEnv read_colour_env() {
    return {text_variable("CLICOLOR_FORCE"), text_variable("NO_COLOR"), text_variable("CLICOLOR")};
}

bool colour_in_force(const ColourEnv& env, bool output_is_terminal) {
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (env.no_color) return false;
    if (env.clicolor && *env.clicolor == "0") return false;
    return output_is_terminal;
}

std::string format_line(const common::log::Record& record,
                        std::chrono::system_clock::time_point when, bool colour) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto secs = floor<seconds>(ms);
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm utc{};
    gmtime_r(&t, &utc);

    const std::string word = fmt::format("{:<5}", common::log::level_word(record.level));
    const char* code = colour ? colour_code(record.level) : nullptr;
    const std::string level = code ? fmt::format("{}{}\x1b[0m", code, word) : word;

    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} [{}] {}\n",
                       utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                       utc.tm_sec, (ms - secs).count(), level, record.target,
                       escape_controls(record.message));
}

void StdoutLogger::write(const common::log::Record& record) noexcept {
    try {
        std::call_once(colour_decided_, [this] {
            colour_ = colour_in_force(read_colour_env(), ::isatty(STDOUT_FILENO) == 1);
        });
        const std::string line = format_line(record, std::chrono::system_clock::now(), colour_);
        std::lock_guard lk(out_);
        // A reader that went away (closed pipe) must not stop the music: the line is dropped.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } catch (...) {
        // Out of memory while formatting: the record is lost, the caller goes on.
    }
}

}  // namespace playhost
