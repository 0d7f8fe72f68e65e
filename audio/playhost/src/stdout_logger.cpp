#include "stdout_logger.hpp"

#include <unistd.h>

#include <cstdint>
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

// What must not reach a log line as it is, `length` bytes of valid UTF-8 that make the code point
// `cp`: a control character (C0, DEL, C1: U+0085 among them), the line and paragraph separators
// U+2028 and U+2029, which many log readers take for line breaks, and the explicit direction
// formatting characters U+202A to U+202E and U+2066 to U+2069, which make a terminal show what
// follows reversed. A length of 0: none of these.
struct Escaped {
    std::size_t length;
    char32_t cp;
};

Escaped escaped_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const auto b = byte(0);
    if (b < 0x20 || b == 0x7F) return {1, b};
    if (b == 0xC2 && i + 1 < text.size() && byte(1) >= 0x80 && byte(1) <= 0x9F) return {2, byte(1)};
    // U+2000 to U+207F are E2 80 xx and E2 81 xx.
    if (b == 0xE2 && i + 2 < text.size() && (byte(1) == 0x80 || byte(1) == 0x81)) {
        const char32_t cp = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
        if ((cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return {3, cp};
    }
    return {0, 0};
}

// One such character as the debug form spells a control character ("\n", "\u{1b}", "\u{85}"),
// without the quotes; the others alike ("\u{2028}", "\u{202e}").
std::string escaped_form(std::string_view character, char32_t cp) {
    if (cp >= 0x2000) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    const std::string quoted = common::debug_quoted(character);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string escape_controls(std::string_view raw) {
    // Bytes that are not UTF-8 (a title from a tag, a path) become U+FFFD first, as in the
    // builder's texts: a reader that decodes the line as UTF-8 would otherwise drop or mangle it.
    std::string cleaned;
    if (!common::is_valid_utf8(raw)) cleaned = common::lossy_utf8(raw);
    const std::string_view message = cleaned.empty() ? raw : cleaned;
    std::string out;
    std::size_t copied = 0;  // bytes of `message` already in `out`
    for (std::size_t i = 0; i < message.size();) {
        const Escaped e = escaped_at(message, i);
        if (e.length == 0) {
            ++i;
            continue;
        }
        out.append(message, copied, i - copied);
        out += escaped_form(message.substr(i, e.length), e.cp);
        i += e.length;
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
