/*
 * Table-driven checks of the text helpers: float and double forms without exponents, debug quoting
 * with escapes and lossy UTF-8 repair, UTF-8 and bus-text validity, a decimal byte list, and
 * duration forms that choose a unit and trim the fraction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "common/text.hpp"

namespace {

using namespace std::chrono_literals;

TEST(FloatText, ShortestRoundTripWithoutExponent) {
    struct Row {
        float value;
        const char* text;
    };
    // Tiny and large magnitudes are written out in positional digits. NaN and the infinities have
    // fixed spellings, and the sign of -0 is kept.
    const Row rows[] = {
        {1.0f, "1"},
        {0.5f, "0.5"},
        {0.2f, "0.2"},
        {0.1f + 0.2f, "0.3"},
        {-0.0f, "-0"},
        {100.0f, "100"},
        {1e-7f, "0.0000001"},
        {3e10f, "30000000000"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(common::float_text(r.value), r.text);
    }
    EXPECT_EQ(common::TextTestAccess::double_text(0.1), "0.1");
    // Widening keeps the float's exact value, which is not the double nearest 0.2, so its shortest
    // double form needs 17 digits.
    EXPECT_EQ(common::TextTestAccess::double_text(static_cast<double>(0.2f)),
              "0.20000000298023224");
}

TEST(DebugQuoted, EscapesLikeTheDebugForm) {
    struct Row {
        std::string_view in;
        const char* out;
    };
    const Row rows[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string_view("nul\0", 4), "\"nul\\0\""},
        {"\x1b[2J", "\"\\u{1b}[2J\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
        // One replacement character per maximal ill-formed subpart, not one per byte.
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\""},
        {"cut\xF0\x9F\x98!", "\"cut\xEF\xBF\xBD!\""},
        {"\xE2\x82\xE2\x82\xAC", "\"\xEF\xBF\xBD\xE2\x82\xAC\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: no start
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong: no start
        // C1 controls are escaped like the others; no-break space is not a control.
        {"\xC2\x85next\xC2\x9F\xC2\xA0", "\"\\u{85}next\\u{9f}\xC2\xA0\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.out);
        EXPECT_EQ(common::debug_quoted(r.in), r.out);
    }
}

TEST(Utf8, ValidityAndLossyForm) {
    EXPECT_TRUE(common::is_valid_utf8("h\xC3\xA9llo"));
    EXPECT_FALSE(common::is_valid_utf8("\xC3"));
    EXPECT_FALSE(common::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(common::is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_EQ(common::lossy_utf8("a\xFF"
                                 "b"),
              "a\xEF\xBF\xBD"
              "b");
    // sd-bus refuses noncharacters, although they are valid UTF-8.
    EXPECT_TRUE(common::is_bus_text("/music/caf\xC3\xA9 \xEF\xBF\xBD.mp3"));
    using namespace std::string_view_literals;
    // All of these are refused as bus text, yet every one except "a\xFF" is valid UTF-8. This
    // includes "a\0b", so an embedded NUL byte is refused too.
    for (const std::string_view refused :
         {"\xEF\xBF\xBE"sv, "\xEF\xBF\xBF"sv, "\xEF\xB7\x90"sv, "\xEF\xB7\xAF"sv,
          "\xF4\x8F\xBF\xBF"sv, "a\xFF"sv, "a\0b"sv}) {
        EXPECT_TRUE(common::is_valid_utf8(refused) == (refused != "a\xFF")) << refused;
        EXPECT_FALSE(common::is_bus_text(refused)) << refused;
        // A refused string comes back empty rather than repaired.
        EXPECT_EQ(common::bus_text(refused), "");
    }
    EXPECT_EQ(common::bus_text("/a.mp3"), "/a.mp3");
    const unsigned char bytes[] = {104, 255};
    EXPECT_EQ(common::debug_bytes(bytes), "[104, 255]");
}

TEST(DurationDebug, UnitsAndTrimmedFraction) {
    struct Row {
        std::chrono::nanoseconds d;
        const char* text;
    };
    // The largest fitting unit is chosen: 2500 ms becomes "2.5s", and anything under a second
    // falls to ms, µs or ns. Zero is "0ns", and the fraction keeps up to nine digits with trailing
    // zeros trimmed.
    const Row rows[] = {
        {6s, "6s"},        {2500ms, "2.5s"}, {500ms, "500ms"},           {0s, "0ns"},
        {1500ns, "1.5µs"}, {10ns, "10ns"},   {1s + 1ns, "1.000000001s"}, {20s, "20s"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(common::duration_debug(r.d), r.text);
    }
}

}  // namespace
