/*
 * Table-driven checks of the console's text helpers. They cover trimming and splitting on Unicode
 * white space, turning odd bytes into replacement characters, reading 32-bit integers and floats,
 * float-to-int conversion with clamping, the alphabetic first-character test, the 30-character
 * centred page titles and the search for a network name in a wireless report. Each table row runs
 * under SCOPED_TRACE with its text, so a failure names the input that caused it.
 */
#include "input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "network_page.hpp"
#include "page.hpp"

namespace velloran_cli {
namespace {

TEST(ConsoleInput, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  3 \n"), "3");
    EXPECT_EQ(trim("\t\r\n"), "");
    // U+00A0 (no-break space) and U+3000 (ideographic space) are trimmed like ASCII white space;
    // the inner space is kept.
    EXPECT_EQ(trim("\u00a0v 0.5\u3000\n"), "v 0.5");
    // U+2003 (em space) separates fields just as a tab does.
    EXPECT_EQ(split_whitespace(" v \t 0.5\u2003x "),
              (std::vector<std::string_view>{"v", "0.5", "x"}));
    // Odd bytes from the terminal become replacement characters, not a failure.
    EXPECT_EQ(input_text("a\xff\n"), "a\uFFFD\n");
}

// Only an optional single sign followed by ASCII digits within the int32 range counts as a number.
// '03' is 3 and '-0' is 0. 2147483648, one past INT32_MAX, gives nullopt, as do a decimal point,
// an empty text, a bare or doubled sign and an inner space.
TEST(ConsoleInput, ReadsTopLevelNumbers) {
    struct Row {
        const char* text;
        std::optional<std::int32_t> number;
    };
    // clang-format off
    const Row rows[] = {
        {"3", 3},       {"+2", 2},         {"03", 3},          {"-1", -1},
        {"-0", 0},      {"2147483647", 2147483647},            {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},      {"12345678901", std::nullopt},
        {"E", std::nullopt},               {"2.0", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},               {"+-1", std::nullopt}, {"1 2", std::nullopt},
        {"\u0663", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_i32(r.text), r.number);
    }
}

// A leading or trailing dot is accepted, an exponent needs digits, and 'inf' or 'infinity' must be
// complete. Overflow becomes infinity and underflow becomes 0. A comma, a hex prefix, a 'f' suffix
// and 'nan(...)' are refused.
TEST(ConsoleInput, ReadsFloatsAsTheStandardConversionDoes) {
    struct Row {
        const char* text;
        std::optional<float> value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    const Row rows[] = {
        {"0.5", 0.5f},     {"+0.5", 0.5f},   {"-0.1", -0.1f},  {"1.", 1.0f},
        {".5", 0.5f},      {"1e1", 10.0f},   {"2.5E-1", 0.25f}, {"20", 20.0f},
        {"inf", inf},      {"-Infinity", -inf}, {"1e50", inf}, {"1e-50", 0.0f},
        {"0,5", std::nullopt},  {"0x10", std::nullopt}, {".", std::nullopt},
        {"1e", std::nullopt},   {"e5", std::nullopt},   {"--1", std::nullopt},
        {"nan(1)", std::nullopt}, {"1.5f", std::nullopt}, {"infinit", std::nullopt},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_f32(r.text), r.value);
    }
    // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ could not
    // hold for it.
    ASSERT_TRUE(parse_f32("NaN"));
    EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
    // -0 compares equal to 0, so only signbit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(*parse_f32("-0")));
}

// The conversion cuts toward zero (1.9 gives 1, -0.5 gives 0). NaN gives 0, and values beyond the
// int32 range clamp to INT32_MAX or INT32_MIN.
TEST(ConsoleInput, TurnsFloatsIntoWholeNumbers) {
    EXPECT_EQ(saturating_i32(1.9f), 1);
    EXPECT_EQ(saturating_i32(-0.5f), 0);
    EXPECT_EQ(saturating_i32(std::nanf("")), 0);
    EXPECT_EQ(saturating_i32(1e20f), INT32_MAX);
    EXPECT_EQ(saturating_i32(-1e20f), INT32_MIN);
}

TEST(ConsoleInput, AlphabeticFirstCharacter) {
    EXPECT_TRUE(starts_with_alphabetic("v 0.5"));
    // A non-ASCII letter such as é counts, so the test is not limited to a-z.
    EXPECT_TRUE(starts_with_alphabetic("\u00e9t\u00e9"));
    EXPECT_FALSE(starts_with_alphabetic("5"));
    EXPECT_FALSE(starts_with_alphabetic("-v"));
    EXPECT_FALSE(starts_with_alphabetic("?"));
}

// Each title is padded to 30 characters, with the odd space going on the right. "Home Page" has 9
// characters, which leaves 21 spaces: 10 go left and 11 go right. "Music Player" has 12
// characters, which leaves 18: 9 on each side.
TEST(ConsolePage, CentresTitlesInThirtyCharacters) {
    struct Row {
        Page page;
        const char* line;
    };
    const Row rows[] = {
        {Page::Home, "          Home Page           "},
        {Page::NetworkConnection, "      Network Connection      "},
        {Page::LedStatus, "          LED Status          "},
        {Page::MusicPlayer, "         Music Player         "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(centred_title(page_title(r.page)), r.line);
    }
}

// The name is the text between the quotes after ESSID:, and empty quotes still give a (blank)
// name. "off/any" or an unclosed quote gives UnknownNetwork unless a later interface names a
// network. A report without any ESSID, or an empty report, gives NoNetwork.
TEST(ConsoleNetwork, FindsTheNameAfterEssid) {
    struct Row {
        const char* report;
        const char* name;  // null: no name
        // When name is null, this chooses between UnknownNetwork (true) and NoNetwork (false).
        bool unknown;
    };
    const Row rows[] = {
        {"wlan0  IEEE 802.11  ESSID:\"Home\"\n", "Home", false},
        {"wlan0  ESSID:\"My Home Net\"  Nickname\n", "My Home Net", false},
        {"wlan0  ESSID:\"\"\n", "", false},
        {"wlan0  ESSID:off/any\nlo  no wireless extensions.\n", nullptr, true},
        {"wlan0  ESSID:off/any\nwlan1  ESSID:\"Later\"\n", "Later", false},
        {"wlan0  ESSID:\"unterminated\n", nullptr, true},
        {"lo  no wireless extensions.\n", nullptr, false},
        {"", nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.report);
        const NetworkLookup found = find_network_name(r.report);
        if (r.name != nullptr) {
            // ASSERT stops the row before std::get, which would throw bad_variant_access on the
            // wrong alternative.
            ASSERT_TRUE(std::holds_alternative<NetworkName>(found));
            EXPECT_EQ(std::get<NetworkName>(found).name, r.name);
        } else if (r.unknown) {
            EXPECT_TRUE(std::holds_alternative<UnknownNetwork>(found));
        } else {
            EXPECT_TRUE(std::holds_alternative<NoNetwork>(found));
        }
    }
}

}  // namespace
}  // namespace velloran_cli
