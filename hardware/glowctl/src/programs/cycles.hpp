#pragma once
// One cycle of each LED program's endless loop, and the start every program shares.

#include <glowctl/dev.hpp>
#include <glowctl/led_functions.hpp>

#include "common/panic.hpp"
#include "constants.hpp"

namespace glowctl::programs {

// Maps the registers and sets the LED pin to output. A failed mapping panics (exit status 101 on
// the main thread): the reason is already on standard output, the report adds the empty error.
inline dev::Gpio start_led() {
    dev::Gpio gpio = common::expect_ok(dev::Gpio::create(), "could not map the GPIO registers",
                                       [](dev::GpioError e) { return dev::debug_form(e); });
    gpio.set_direction(led_pin, dev::Direction::Out);
    return gpio;
}

inline void breathe_cycle(dev::Gpio& gpio, led_functions::Sleeper& sleeper) {
    led_functions::breath(gpio, led_pin, breath_delay_ms, breath_duration_s, sleeper);
    sleeper.sleep_ms(breath_pause_ms);
}

inline void flash_cycle(dev::Gpio& gpio, std::size_t flashes, led_functions::Sleeper& sleeper) {
    led_functions::flash(gpio, flashes, led_pin, flash_time_ms, sleeper);
    sleeper.sleep_ms(flash_pause_ms);
}

}  // namespace glowctl::programs
