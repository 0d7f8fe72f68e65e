// The flash programs: two flashes (no network connection but playing music) or five (critical
// error), built from this one source with GLOW_FLASH_COUNT given by the build. Runs until the
// service manager kills it; there is no signal handler, so the LED keeps its last level.

#include <cstddef>

#include "common/panic.hpp"
#include "cycles.hpp"

namespace {
constexpr std::size_t flash_count = GLOW_FLASH_COUNT;
}

int main() {
    return common::run_main([]() -> int {
        glowctl::dev::Gpio gpio = glowctl::programs::start_led();
        for (;;) {
            glowctl::programs::flash_cycle(gpio, flash_count,
                                           glowctl::led_functions::thread_sleeper());
        }
    });
}
