#pragma once
// Text forms of values shared by the programs: number display, debug quoting, duration debug form.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Shortest decimal text that reads back as the same 32-bit float, without exponent and without a
// decimal point for whole values: 1 → "1", 0.5 → "0.5", "NaN", "inf", "-inf", "-0".
std::string float_text(float value);
// What only the tests reach: the same rule for a 64-bit float, where the digits show how a
// float was rounded (0.2f → "0.20000000298023224").
struct TextTestAccess {
    static std::string double_text(double value);
};

// Debug form of a text: in double quotes, with \" \\ \n \r \t \0 and the other control characters
// (C0, DEL, C1) escaped (\u{7f}, \u{85}); invalid UTF-8 is shown as by lossy_utf8.
std::string debug_quoted(std::string_view text);

// Text with each ill-formed UTF-8 sequence replaced by one U+FFFD per maximal subpart (the
// longest start of a well-formed sequence, or one byte), as Unicode recommends: "E2 82" at the
// end gives one, "ED A0 80" (a surrogate) three.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes) noexcept;

// Whether sd-bus can send the text as a D-Bus string: valid UTF-8 without NUL and without any
// of the 66 Unicode noncharacters (U+FDD0 to U+FDEF and the last two code points of every plane),
// which it refuses although they are valid UTF-8.
bool is_bus_text(std::string_view text) noexcept;
// The text when sd-bus can send it, otherwise "".
std::string_view bus_text(std::string_view text) noexcept;

// Debug form of a byte list: "[104, 105]".
std::string debug_bytes(std::span<const unsigned char> bytes);

// Debug form of a duration: "6s", "2.5s", "500ms", "1.5µs", "10ns".
std::string duration_debug(std::chrono::nanoseconds d);

}  // namespace common
