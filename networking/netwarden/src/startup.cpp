/*
 * Runs the start-up sequence: a NetworkManager connection check, a wait, a second check, then an
 * LED pattern chosen from what the checks found. The waits and the LED command go through
 * StartupHooks, so tests can pass their own. Every NetworkManager error ends in a panic through
 * common::expect_ok, as does a hotspot still active at the second check.
 */
#include "netwarden/startup.hpp"

#include <thread>

#include <common/panic.hpp>
#include <nm_dbus/functions.hpp>
#include <nm_dbus/hotspot.hpp>

#include "output.hpp"

namespace netwarden::startup {

namespace {

using led::LedPattern;
using nm_dbus::functions::ConnectionStatus;

// Gives expect_ok the error's debug form for the panic message.
std::string debug(const nm_dbus::Error& e) { return e.debug(); }

// Returns only a successful status; a failed check panics with the message and the error's debug
// text.
ConnectionStatus check() {
    return common::expect_ok(nm_dbus::functions::check_connection(),
                             "Checking the connection failed", debug);
}

}  // namespace

StartupHooks real_hooks() {
    return StartupHooks{
        [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
        [](LedPattern p) { led::set_led(p); },
    };
}

void initial_check() { initial_check(real_hooks()); }

void initial_check(const StartupHooks& hooks) {
    // A connection at the first check sets Breathe and returns at once, with no wait.
    switch (check()) {
        case ConnectionStatus::Ethernet:
        case ConnectionStatus::Connected:
            print_line("Initial connection found");
            hooks.set_led(LedPattern::Breathe);
            return;
        case ConnectionStatus::NoConnection: print_line("No initial connection found"); break;
        // On this path the second check comes after two waits, 30 s here and 30 s below, so 60 s
        // in all.
        case ConnectionStatus::HotspotActive:
            print_line("Hotspot found on startup. Deactivating...");
            common::expect_ok(nm_dbus::hotspot::deactivate_hotspot(), "Error deactivating hotspot",
                              debug);
            // NetworkManager needs time to take the hotspot down and bring a client
            // connection up before the second check means anything.
            hooks.wait(check_interval);
            break;
    }

    // Reached from NoConnection and HotspotActive only; both connected cases have already
    // returned.
    hooks.wait(check_interval);

    switch (check()) {
        case ConnectionStatus::Ethernet:
        case ConnectionStatus::Connected:
            print_line("Connection found from 2nd check");
            hooks.set_led(LedPattern::Breathe);
            return;
        case ConnectionStatus::NoConnection:
            print_line("No connection found from 2nd check. Activating hotspot...");
            common::expect_ok(nm_dbus::hotspot::activate_hotspot(), "Error activating hotspot",
                              debug);
            // Flash2 is shown only after activation succeeded, since a refusal panics in expect_ok
            // first.
            hooks.set_led(LedPattern::Flash2);
            return;
        case ConnectionStatus::HotspotActive:
            // The LED is set before the panic, so five flashes still show although the panic ends
            // the sequence.
            hooks.set_led(LedPattern::Flash5);
            common::panic("Hotspot did not properly turn off");
    }
}

}  // namespace netwarden::startup
