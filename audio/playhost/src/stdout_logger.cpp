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

}  // namespace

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
                       utc.tm_sec, (ms - secs).count(), level, record.target, record.message);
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
