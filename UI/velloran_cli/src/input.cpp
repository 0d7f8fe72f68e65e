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

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    for_each_code_point(text, [&](std::size_t begin, std::size_t end, char32_t cp) {
        if (!is_white_space(cp)) {
            if (first == text.size()) first = begin;
            last = end;
        }
        return true;
    });
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, last - first);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    bool in_token = false;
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
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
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
    return negative ? -magnitude : magnitude;
}

bool starts_with_alphabetic(std::string_view text) {
    if (text.empty()) return false;
    char32_t cp;
    decode(text, 0, cp);
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    // The C library's UTF-8 character classes give the alphabetic property beyond ASCII.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return false;
    return ::iswalpha_l(static_cast<wint_t>(cp), utf8) != 0;
}

bool is_lower_ascii_word(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

std::int32_t saturating_i32(float value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace velloran_cli
