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
// The same for a 64-bit float.
std::string double_text(double value);

// Debug form of a text: in double quotes, with \" \\ \n \r \t \0 and other control characters
// escaped (\u{7f}); invalid UTF-8 bytes are shown as U+FFFD.
std::string debug_quoted(std::string_view text);

// Text with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes) noexcept;

// Debug form of a byte list: "[104, 105]".
std::string debug_bytes(std::span<const unsigned char> bytes);

// Debug form of a duration: "6s", "2.5s", "500ms", "1.5µs", "10ns".
std::string duration_debug(std::chrono::nanoseconds d);

}  // namespace common
