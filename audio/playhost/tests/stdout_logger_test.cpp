#include "stdout_logger.hpp"

#include <gtest/gtest.h>

namespace playhost {
namespace {

using common::log::Level;
using namespace std::chrono;
using namespace std::string_view_literals;

// 2026-01-31T12:34:56 UTC plus the given fraction.
system_clock::time_point at(nanoseconds fraction) {
    return sys_days{year{2026} / January / 31} + hours{12} + minutes{34} + seconds{56} + fraction;
}

TEST(StdoutLoggerLine, PlainLineForm) {
    struct Row {
        Level level;
        nanoseconds fraction;
        std::string_view message;
        const char* expected;
    };
    const Row rows[] = {
        {Level::Info, 123ms, "DBus Server Running",
         "2026-01-31T12:34:56.123Z INFO  [playhost] DBus Server Running\n"},
        // cut, not rounded
        {Level::Warn, 999'999'999ns, "DBus Server Running",
         "2026-01-31T12:34:56.999Z WARN  [playhost] DBus Server Running\n"},
        {Level::Error, 7ms, "DBus Server Running",
         "2026-01-31T12:34:56.007Z ERROR [playhost] DBus Server Running\n"},
        {Level::Trace, 0ns, "DBus Server Running",
         "2026-01-31T12:34:56.000Z TRACE [playhost] DBus Server Running\n"},
        // A value with a line break cannot forge a record of its own, nor a title drive the
        // reader's terminal: control characters (C0, DEL, C1) are escaped, the rest stays exact,
        // quotes, backslashes and non-ASCII text included; a byte that is not UTF-8 is U+FFFD.
        {Level::Warn, 0ns, "at: /m/a\n2026-01-31T00:00:00.000Z ERROR [playhost] forged\r\t.mp3 - x",
         "2026-01-31T12:34:56.000Z WARN  [playhost] at: /m/a\\n2026-01-31T00:00:00.000Z ERROR "
         "[playhost] forged\\r\\t.mp3 - x\n"},
        {Level::Info, 0ns,
         "song: \x1b[2J\x1b]0;t\x07 \"q\" \\ \xc3\xa9\xe2\x82\xac \xff \x7f\0!"
         "\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0."sv,
         "2026-01-31T12:34:56.000Z INFO  [playhost] song: \\u{1b}[2J\\u{1b}]0;t\\u{7} \"q\" \\ "
         "\xc3\xa9\xe2\x82\xac \xef\xbf\xbd \\u{7f}\\0!\\u{85}\\u{9b}\\u{9f}\xc2\xa0.\n"},
        // What log readers take for a line break (U+2028, U+2029 besides U+0085) and what
        // reverses the terminal's text (the direction overrides and isolates) is escaped too;
        // their neighbours (U+200F, U+2027, U+202F, U+2065, U+206A) stay as they are.
        // A title that is not UTF-8 is cleaned as a path is: one U+FFFD per broken sequence.
        {Level::Info, 0ns,
         "t: a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c\xe2\x80\xae"
         "d\xe2\x80\xaa"
         "e\xe2\x81\xa6"
         "f\xe2\x81\xa9"
         "g \xe2\x80\x8f\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"
         " \xed\xa0\x80 \xe2\x80",
         "2026-01-31T12:34:56.000Z INFO  [playhost] t: a\\u{2028}b\\u{2029}c\\u{202e}"
         "d\\u{202a}e\\u{2066}f\\u{2069}g \xe2\x80\x8f\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5"
         "\xe2\x81\xaa \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(format_line({r.level, "playhost", r.message}, at(r.fraction), false), r.expected);
    }
}

TEST(StdoutLoggerLine, ColouredLevelWordKeepsPaddingInsideTheColour) {
    struct Row {
        Level level;
        const char* word;
    };
    const Row rows[] = {
        {Level::Error, "\x1b[31mERROR\x1b[0m"},
        {Level::Warn, "\x1b[33mWARN \x1b[0m"},
        {Level::Info, "\x1b[36mINFO \x1b[0m"},
        {Level::Debug, "\x1b[35mDEBUG\x1b[0m"},
        {Level::Trace, "TRACE"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_EQ(
            format_line({r.level, "vellplayer::player_backend::controller", "x"}, at(5ms), true),
            std::string("2026-01-31T12:34:56.005Z ") + r.word +
                " [vellplayer::player_backend::controller] x\n");
    }
}

TEST(StdoutLoggerColour, Decision) {
    using V = std::optional<std::string>;
    struct Row {
        V force, no_color, clicolor;
        bool terminal;
        bool expected;
    };
    const V unset;
    const Row rows[] = {
        {unset, unset, unset, true, true},
        {unset, unset, unset, false, false},
        {V("1"), unset, unset, false, true},
        {V("1"), V("1"), unset, false, true},  // forcing wins over NO_COLOR
        {V("0"), unset, unset, true, true},    // "0" does not force, the terminal decides
        {V("0"), unset, unset, false, false},
        {unset, V(""), unset, true, false},  // NO_COLOR set to anything, even empty
        {unset, unset, V("0"), true, false},
        {unset, unset, V("1"), false, false},
        {unset, unset, V(""), true, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        EXPECT_EQ(colour_in_force({r.force, r.no_color, r.clicolor}, r.terminal), r.expected);
    }
}

TEST(StdoutLoggerColour, VariableThatIsNotTextCountsAsUnset) {
    ::setenv("CLICOLOR_FORCE", "\xff", 1);
    ::setenv("NO_COLOR", "\xfe", 1);
    ::setenv("CLICOLOR", "0", 1);
    const ColourEnv env = read_colour_env();
    ::unsetenv("CLICOLOR_FORCE");
    ::unsetenv("NO_COLOR");
    ::unsetenv("CLICOLOR");
    EXPECT_FALSE(env.clicolor_force);
    EXPECT_FALSE(env.no_color);
    EXPECT_EQ(env.clicolor, "0");
}

}  // namespace
}  // namespace playhost
