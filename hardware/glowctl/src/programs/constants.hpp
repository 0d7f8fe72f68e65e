#pragma once
// Pin, pattern values and pauses of the three LED programs.

#include <cstddef>
#include <cstdint>

namespace glowctl::programs {

// The status LED is wired to this pin.
inline constexpr std::uint8_t led_pin = 23;

// glow_breathe: one breath of every step over 3 s worth of steps, then 500 ms dark.
inline constexpr std::size_t breath_delay_ms = 1;
inline constexpr std::uint64_t breath_duration_s = 3;
inline constexpr std::uint64_t breath_pause_ms = 500;

// glow_flash_2 and glow_flash_5: flashes of 200 ms on and 200 ms off, then 1000 ms more dark.
inline constexpr std::uint64_t flash_time_ms = 200;
inline constexpr std::uint64_t flash_pause_ms = 1000;

}  // namespace glowctl::programs
