#pragma once
// Checks and conversions of what the operator types. Pure functions on valid UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran_cli {

// The line as text: byte sequences that are not UTF-8 become U+FFFD, so an odd byte from the
// terminal is an ordinary invalid input rather than a failure.
std::string input_text(std::string_view raw_line);

// Removes leading and trailing Unicode white space (line ends included).
std::string_view trim(std::string_view text);

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// A signed 32-bit decimal: an optional "+" or "-", then one or more ASCII digits, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text);

// A 32-bit float as a standard decimal conversion reads it: optional sign, then digits with an
// optional decimal point and exponent, or "inf", "infinity", "nan" in any case. Values beyond the
// float range become infinity or zero. A decimal comma or a hexadecimal form is refused.
std::optional<float> parse_f32(std::string_view text);

// Whether the first character has the Unicode alphabetic property.
bool starts_with_alphabetic(std::string_view text);

// Only the lower-case letters "a" to "z", at least one.
bool is_lower_ascii_word(std::string_view text);

// A float turned into a 32-bit whole number: fraction dropped towards zero, values beyond the
// range clamped to its ends, not-a-number as 0.
std::int32_t saturating_i32(float value) noexcept;

}  // namespace velloran_cli
