#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace common {

namespace {

template <typename F>
std::string shortest_text(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that round-trip, from scientific form, then laid out without exponent
    // (large whole values get zeros after those digits, not their exact binary expansion).
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits == "0") return out + "0";
    const int point = exponent + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Decodes one UTF-8 sequence at `i`; gives its length, or 0 when invalid.
std::size_t utf8_len(std::string_view s, std::size_t i, char32_t* cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t c;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        c = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min_for_len[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

}  // namespace

std::string float_text(float value) { return shortest_text(value); }
std::string double_text(double value) { return shortest_text(value); }

bool is_valid_utf8(std::string_view bytes) noexcept {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_len(bytes, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_len(bytes, i, &cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::string out = "\"";
    char32_t cp;
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t n = utf8_len(valid, i, &cp);
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(valid, i, n);
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string debug_bytes(std::span<const unsigned char> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    out += ']';
    return out;
}

std::string duration_debug(std::chrono::nanoseconds d) {
    const auto total = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
    const std::uint64_t secs = total / 1'000'000'000u;
    const auto nanos = static_cast<std::uint32_t>(total % 1'000'000'000u);
    std::uint64_t whole;
    std::uint32_t frac;
    std::uint32_t frac_digits;
    const char* unit;
    if (secs > 0) {
        whole = secs;
        frac = nanos;
        frac_digits = 9;
        unit = "s";
    } else if (nanos >= 1'000'000) {
        whole = nanos / 1'000'000;
        frac = nanos % 1'000'000;
        frac_digits = 6;
        unit = "ms";
    } else if (nanos >= 1'000) {
        whole = nanos / 1'000;
        frac = nanos % 1'000;
        frac_digits = 3;
        unit = "µs";
    } else {
        return std::to_string(nanos) + "ns";
    }
    std::string out = std::to_string(whole);
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        digits.insert(0, frac_digits - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    out += unit;
    return out;
}

}  // namespace common
