/*
 * Builds text forms of values: floats in shortest round-trip form, UTF-8 checks and repair, debug
 * quoting, and duration display. One decoder, utf8_step, walks the bytes for validation, the D-Bus
 * text check, lossy repair and quoting. debug_quoted first repairs the text with lossy_utf8, so
 * its own decoding meets only well-formed sequences. float_text and double_text share
 * shortest_text, which rewrites the scientific output of to_chars without an exponent.
 */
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
    // Zero ends here. For -0.0 the sign was already copied, so the result is "-0".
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

// One step of decoding UTF-8 at `i`: a well-formed sequence gives its length and code point; an
// ill-formed one gives the length of its maximal subpart (the longest start of a well-formed
// sequence there, at least one byte), which counts as one replacement character.
struct Utf8Step {
    std::size_t length;
    bool valid;
    char32_t cp;
};

// Reads at most four bytes from i and never past the end of s. The caller advances by length in
// every case, so each loop makes progress.
Utf8Step utf8_step(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t n;
    char32_t c;
    // The range of the second byte rules out overlong forms, surrogates and code points beyond
    // U+10FFFF; every later byte is 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        c = b0 & 0x0F;
        // After E0 the next byte must be A0 or above, or the form is overlong. After ED it must be
        // 9F or below, which excludes the surrogates D800..DFFF.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        c = b0 & 0x07;
        // After F0 the next byte must be 90 or above, which rules out overlong forms. After F4 it
        // must be 8F or below, which keeps the code point at or under U+10FFFF.
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        // 80..C1 and F5..FF never start a sequence, so each such byte is one replacement on its
        // own.
        return {1, false, 0};
    }
    for (std::size_t k = 1; k < n; ++k) {
        // A broken or truncated sequence counts the k bytes read so far as its maximal subpart:
        // "E2 82" at the end gives length 2 and one replacement.
        if (i + k >= s.size()) return {k, false, 0};
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < low || b > high) return {k, false, 0};
        // Only the second byte has a narrowed range.
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {n, true, c};
}

// The 66 code points that Unicode reserves as noncharacters.
bool is_noncharacter(char32_t cp) noexcept {
    // The mask keeps bits 1 to 15, so it matches xxFFFE and xxFFFF in each of the 17 planes (34
    // code points). The 32 in FDD0..FDEF make 66.
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string float_text(float value) { return shortest_text(value); }
std::string TextTestAccess::double_text(double value) { return shortest_text(value); }

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

bool is_bus_text(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        // A code point of 0 is a NUL byte, which the bus refuses in strings.
        if (!step.valid || step.cp == 0 || is_noncharacter(step.cp)) return false;
        i += step.length;
    }
    return true;
}

std::string_view bus_text(std::string_view text) noexcept { return is_bus_text(text) ? text : ""; }

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            // U+FFFD in UTF-8. "ED A0 80" yields three of them: ED fails on A0, and A0 and 80
            // cannot start a sequence.
            out += "\xEF\xBF\xBD";
        }
        i += step.length;
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < valid.size();) {
        const Utf8Step step = utf8_step(valid, i);
        switch (step.cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                // Control characters: C0, DEL and C1.
                if (step.cp < 0x20 || (step.cp >= 0x7F && step.cp <= 0x9F)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(step.cp));
                    out += buf;
                } else {
                    out.append(valid, i, step.length);
                }
        }
        i += step.length;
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
    // Negative durations are shown as zero.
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
        // Below one microsecond there is no fraction: 10 ns gives "10ns", and zero gives "0ns".
        return std::to_string(nanos) + "ns";
    }
    std::string out = std::to_string(whole);
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        // Leading zeros put the fraction back in its place. For 2.05 s, frac is 50000000, padded
        // to "050000000" and trimmed to "05", giving "2.05s".
        digits.insert(0, frac_digits - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    out += unit;
    return out;
}

}  // namespace common
