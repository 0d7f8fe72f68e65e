/*
 * Implements the LED patterns over a dev::Gpio. breath runs duration × 870 PWM periods of 1000 µs,
 * each split into an on time from a raised sine and the rest off. flash alternates equal on and
 * off waits. All waits go to the given Sleeper; thread_sleeper hands out one shared ThreadSleeper.
 */
#include "glowctl/led_functions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/panic.hpp"

namespace glowctl::led_functions {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double half_pi = 1.5707963267948966;

class ThreadSleeper final : public Sleeper {
public:
    void sleep_us(std::uint64_t us) override { sleep(std::chrono::microseconds(clamp(us))); }
    void sleep_ms(std::uint64_t ms) override { sleep(std::chrono::milliseconds(clamp(ms))); }

private:
    // chrono durations hold signed counts, so a count above the largest int64 is cut down to that
    // value rather than becoming negative.
    static std::int64_t clamp(std::uint64_t n) noexcept {
        constexpr auto longest = static_cast<std::uint64_t>(
            std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(n < longest ? n : longest);
    }
    template <typename Duration>
    static void sleep(Duration d) {
        // sleep_for returns at once for zero (a breath's dark and full steps).
        std::this_thread::sleep_for(d);
    }
};

std::uint64_t breath_steps(std::uint64_t duration_s) {
    // Dividing first avoids the very overflow being checked; the smallest duration that panics is
    // max / 870 + 1.
    if (duration_s > std::numeric_limits<std::uint64_t>::max() / scaler) {
        common::panic(fmt::format("breath of {} s has more steps than fit in 64 bits", duration_s));
    }
    return duration_s * scaler;
}

}  // namespace

Sleeper& thread_sleeper() noexcept {
    static ThreadSleeper sleeper;
    return sleeper;
}

std::uint64_t breath_brightness(std::uint64_t i, std::uint64_t steps) noexcept {
    // The quotient first, then the product, then the difference: the curve is fixed to the bit.
    const double x = (static_cast<double>(i) / static_cast<double>(steps)) * two_pi - half_pi;
    const double on_us = (std::sin(x) + 1.0) * breath_amplitude;
    // Truncation to whole microseconds; never below 0, never above the period.
    if (!(on_us > 0.0)) {
        return 0;
    }
    const auto whole = static_cast<std::uint64_t>(on_us);
    return whole < pwm_period_us ? whole : pwm_period_us;
}

void breath(dev::Gpio& gpio, std::uint8_t pin, std::size_t delay_ms, std::uint64_t duration_s,
            Sleeper& sleeper) {
    gpio.set_direction(pin, dev::Direction::Out);
    const std::uint64_t steps = breath_steps(duration_s);
    // Checked after the direction is set and the steps counted, so a zero delay panics even for an
    // empty breath but leaves the pin an output.
    if (delay_ms == 0) {
        common::panic("breath step of 0 ms never advances");
    }
    for (std::uint64_t i = 0; i < steps;) {
        const std::uint64_t on_us = breath_brightness(i, steps);
        gpio.set_value(pin, true);
        sleeper.sleep_us(on_us);
        gpio.set_value(pin, false);
        sleeper.sleep_us(pwm_period_us - on_us);
        // With 2610 steps and delay 1 the last step taken is 2609; with delay 2 it is 2608, for
        // 1305 steps in all.
        if (steps - i <= delay_ms) {
            break;  // the next step would pass the end (and might overflow i)
        }
        i += delay_ms;
    }
}

void flash(dev::Gpio& gpio, std::size_t n, std::uint8_t pin, std::uint64_t time_ms,
           Sleeper& sleeper) {
    gpio.set_direction(pin, dev::Direction::Out);
    for (std::size_t k = 0; k < n; ++k) {
        gpio.set_value(pin, true);
        sleeper.sleep_ms(time_ms);
        gpio.set_value(pin, false);
        sleeper.sleep_ms(time_ms);
    }
}

}  // namespace glowctl::led_functions
