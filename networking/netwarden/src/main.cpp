// netwarden: run once at start-up. Checks the network connection through NetworkManager, falls
// back to the hotspot when there is none, and shows the outcome on the status LED.

#include <common/panic.hpp>

#include "netwarden/startup.hpp"

int main() {
    return common::run_main([] {
        netwarden::startup::initial_check();
        return 0;
    });
}
