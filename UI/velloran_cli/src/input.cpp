/*
 * Parses console input lines. Text is walked as UTF-8 code points to trim it and split it on
 * Unicode white space. Numbers are read by hand, so that only plainly signed decimals are
 * accepted, plus inf, infinity and nan for floats. The views returned by trim and split_whitespace
 * point into their argument, so that text must outlive them. The walk assumes valid UTF-8; a
 * sequence cut short at the end decodes as U+FFFD and ends the walk.
 */
#include "input.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <locale.h>

#include <common/text.hpp>

namespace velloran_cli {

namespace {

// Decodes the code point at `i` of valid UTF-8 text and gives its length in bytes.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    // Only the lead byte sets the length. Continuation bytes are not checked, just masked to their
    // low six bits: E2 82 AC gives ((0x2 << 6 | 0x02) << 6) | 0x2C = 0x20AC.
    if (b0 >= 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else {
        cp = b0;
        return 1;
    }
    // A sequence that runs past the end gives U+FFFD and the count of bytes left, so the walk
    // stops exactly at s.size().
    if (i + n > s.size()) {
        cp = 0xFFFD;
        return s.size() - i;
    }
    for (std::size_t k = 1; k < n; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return n;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Positions [begin, end) of the code points of `s`, walked forwards.
template <typename Visit>
void for_each_code_point(std::string_view s, Visit&& visit) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode(s, i, cp);
        if (!visit(i, i + n, cp)) return;
        i += n;
    }
}

// Only a is folded to lower case, so b must already be lower-case ASCII. "INF" matches "inf", but
// "inf" does not match "INF".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits beyond ASCII (Unicode general category Nd, as of Unicode 14, the version of
// the C library's character classes here), as ranges of code points.
struct CodePointRange {
    char32_t first;
    char32_t last;
};
constexpr CodePointRange decimal_digits[] = {
    {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},
    {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},
    {0xBE6, 0xBEF},     {0xC66, 0xC6F},     {0xCE6, 0xCEF},     {0xD66, 0xD6F},
    {0xDE6, 0xDEF},     {0xE50, 0xE59},     {0xED0, 0xED9},     {0xF20, 0xF29},
    {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},   {0x1810, 0x1819},
    {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},
    {0xA620, 0xA629},   {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},
    {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},   {0xABF0, 0xABF9},   {0xFF10, 0xFF19},
    {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F}, {0x110F0, 0x110F9},
    {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739},
    {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59},
    {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59},
    {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9}, {0x1E950, 0x1E959},
    {0x1FBF0, 0x1FBF9},
};

bool is_non_ascii_decimal_digit(char32_t cp) noexcept {
    for (const CodePointRange& r : decimal_digits) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

// Digits with an optional decimal point (at least one digit on either side), then an optional
// exponent with its own digits.
bool is_decimal_body(std::string_view s) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // The digit count spans both sides of the point, so "5." and ".5" pass and a lone "." fails.
    // Later, "1e" and "1e+" fail for want of exponent digits.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::string input_text(std::string_view raw_line) { return common::lossy_utf8(raw_line); }

std::string_view trim(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    // first stays at text.size() until a non-space code point is seen, and last moves to the end
    // of each one after it. So "  ab " gives first 2, last 4 and the view "ab".
    for_each_code_point(text, [&](std::size_t begin, std::size_t end, char32_t cp) {
        if (!is_white_space(cp)) {
            if (first == text.size()) first = begin;
            last = end;
        }
        return true;
    });
    // Text that is empty or all white space gives an empty view at the start of text.
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, last - first);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    bool in_token = false;
    // A token ends at the first white-space code point after it, so runs of spaces give no empty
    // tokens. The last token runs to the end of text.
    for_each_code_point(text, [&](std::size_t begin, std::size_t, char32_t cp) {
        if (is_white_space(cp)) {
            if (in_token) tokens.push_back(text.substr(start, begin - start));
            in_token = false;
        } else if (!in_token) {
            start = begin;
            in_token = true;
        }
        return true;
    });
    if (in_token) tokens.push_back(text.substr(start));
    return tokens;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A bare sign or empty text is no number. Spaces or any other character inside fail the digit
    // test.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // The running value never goes beyond 2^31, so value * 10 stays well inside 64 bits. 2^31
        // itself gets through the loop because "-2147483648" needs it; the range check after the
        // sign then drops "2147483648".
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<float> parse_f32(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    // The sign is taken off before matching, so "-Inf" and "+nan" are read too. The literals are
    // lower case, as equals_ignoring_case requires.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return sign * std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) {
        return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
    }
    if (!is_decimal_body(body)) return std::nullopt;
    // strtof rounds correctly and gives infinity or zero beyond the range; the grammar above has
    // already kept out everything it would accept beyond plain decimals (hexadecimal, "nan(...)").
    // The program never changes LC_NUMERIC, so the decimal point is ".".
    const std::string digits(body);
    const float magnitude = std::strtof(digits.c_str(), nullptr);
    // strtof saw only the unsigned body, so the sign is put back here; "-0" thus gives negative
    // zero.
    return negative ? -magnitude : magnitude;
}

bool starts_with_alphabetic(std::string_view text) {
    if (text.empty()) return false;
    char32_t cp;
    decode(text, 0, cp);
    // ASCII is settled without the locale: only the 52 Latin letters count, and digits do not.
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    // The C library's UTF-8 class "alpha" is Unicode's Alphabetic property plus every non-ASCII
    // decimal digit (counted as letters so that iswalnum holds for them; "٣" is no letter).
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // The locale is made once, on first use. When it cannot be made, no non-ASCII text counts as
    // starting with a letter.
    if (utf8 == static_cast<locale_t>(0)) return false;
    return ::iswalpha_l(static_cast<wint_t>(cp), utf8) != 0 && !is_non_ascii_decimal_digit(cp);
}

// Only a to z count; empty text, digits and capitals give false.
bool is_lower_ascii_word(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

std::int32_t saturating_i32(float value) noexcept {
    // NaN compares false both ways, so it is mapped to 0 before the bound checks.
    if (std::isnan(value)) return 0;
    // 2147483648.0f is exactly 2^31, one above the int32 maximum. The largest float below it,
    // 2147483520.0f, converts as it is. Floats at or past either bound, infinities included,
    // saturate, since converting them directly would be undefined.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    // The cast drops the fraction toward zero: -2.7f gives -2.
    return static_cast<std::int32_t>(value);
}

}  // namespace velloran_cli
