#pragma once
// The LED patterns: a breath (a software PWM whose on time follows a raised sine) and a run of
// flashes. Both block the calling thread for their whole length; all waiting goes through a
// Sleeper, plain thread sleeps in the programs, a recording clock in tests.

#include <cstddef>
#include <cstdint>
#include <glowctl/dev.hpp>

namespace glowctl::led_functions {

// Steps of a breath per second of its duration.
inline constexpr std::uint64_t scaler = 870;
// One breath step is one period of the software PWM.
inline constexpr std::uint64_t pwm_period_us = 1000;
// Half the PWM period: the raised sine's amplitude.
inline constexpr double breath_amplitude = 500.0;

// Where the patterns wait.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_us(std::uint64_t us) = 0;
    virtual void sleep_ms(std::uint64_t ms) = 0;
};

// Plain sleeps of the calling thread.
Sleeper& thread_sleeper() noexcept;

// On time in microseconds of breath step `i` of `steps`: 0 at step 0, 1000 half way.
[[nodiscard]] std::uint64_t breath_brightness(std::uint64_t i, std::uint64_t steps) noexcept;

// One rise and fall of the LED's brightness over duration_s × 870 PWM steps, taking every
// delay_ms-th step; the LED is off when it returns. Panics when the step count overflows or
// delay_ms is 0.
void breath(dev::Gpio& gpio, std::uint8_t pin, std::size_t delay_ms, std::uint64_t duration_s,
            Sleeper& sleeper = thread_sleeper());

// n blinks of time_ms on and time_ms off; the LED is off when it returns.
void flash(dev::Gpio& gpio, std::size_t n, std::uint8_t pin, std::uint64_t time_ms,
           Sleeper& sleeper = thread_sleeper());

}  // namespace glowctl::led_functions
