// The slow pulse: connected to a network and fine. Runs until the service manager kills it; there
// is no signal handler, so the LED keeps whatever level it had at that moment.

#include "common/panic.hpp"
#include "cycles.hpp"

int main() {
    return common::run_main([]() -> int {
        glowctl::dev::Gpio gpio = glowctl::programs::start_led();
        for (;;) {
            glowctl::programs::breathe_cycle(gpio, glowctl::led_functions::thread_sleeper());
        }
    });
}
