#include <led_dbus/led_dbus.hpp>

#include "constants.hpp"
#include "log.hpp"
#include "loops.hpp"
#include "page.hpp"

namespace velloran_cli {

namespace {

struct LedChoice {
    const char* input;
    std::expected<void, led_dbus::Error> (*request)();
    const char* pattern;  // as the records name it
};

constexpr LedChoice led_choices[] = {
    {"1", &led_dbus::glow_flash_2, "two flashes"},
    {"2", &led_dbus::glow_flash_5, "five flashes"},
    {"3", &led_dbus::glow_breathe, "slow pulse (breathing)"},
    {"4", &led_dbus::glow_flash, "fast flashing"},
};

void request_led(const LedChoice& choice) {
    const auto result = choice.request();
    if (result) {
        log::info(target_main,
                  std::string("Info: Request sent to change LED status to ") + choice.pattern);
        return;
    }
    // The unit may not exist here (nothing provides fast flashing) or the bus may be away; the
    // operator finds the reason on the Logs page and the console goes on.
    log::warn(target_main, std::string("Warning: Failed to send request to change LED status to ") +
                               choice.pattern + ": " + result.error().text());
}

}  // namespace

LoopEnd run_led_status(Terminal& t) {
    for (;;) {
        draw_page(Page::LedStatus, t);
        const auto line = read_typed_line(t);
        if (!line) return LoopEnd::EndOfInput;
        if (line->trimmed == "e") {
            t.clear_screen();
            return LoopEnd::Back;
        }
        const LedChoice* chosen = nullptr;
        for (const auto& choice : led_choices) {
            if (line->trimmed == choice.input) chosen = &choice;
        }
        if (chosen != nullptr) {
            request_led(*chosen);
        } else {
            log::warn(target_main,
                      "Warning: Invalid input. Please enter '1', '2', '3', '4' or 'e'.");
        }
        t.clear_screen();
    }
}

}  // namespace velloran_cli
