#pragma once
// The hotspot guard's start-up check: two connection checks with a wait between them, the hotspot
// switched off or on as they find, and the outcome shown on the LED.

#include <chrono>
#include <functional>

#include "netwarden/led.hpp"

namespace netwarden::startup {

// The pause between the checks.
inline constexpr std::chrono::seconds check_interval{30};

// What the sequence does besides asking NetworkManager: the blocking waits and the LED command.
// The program uses the real ones; a test replaces them so it need not sleep.
struct StartupHooks {
    std::function<void(std::chrono::seconds)> wait;
    std::function<void(led::LedPattern)> set_led;
};

// Plain sleeps of the calling thread and the real LED command.
StartupHooks real_hooks();

// Runs the check on the calling thread. Returns only after the LED has been set; every failure
// panics instead (a check that fails, a refused deactivation or activation, a hotspot still
// running at the second check after the LED was set to five flashes).
void initial_check();
void initial_check(const StartupHooks& hooks);

}  // namespace netwarden::startup
