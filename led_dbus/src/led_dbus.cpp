#include "led_dbus/led_dbus.hpp"

#include "led_dbus/systemd1_proxy.hpp"

namespace led_dbus {

namespace {

// "replace" takes over a conflicting job still queued for the unit; whether a running LED unit
// stops is up to the unit definitions, which keep the four mutually exclusive.
constexpr const char* job_mode = "replace";

}  // namespace

std::expected<void, Error> start_led_unit(const std::string& unit) {
    auto bus = common::sdbus::open_system_bus();
    if (!bus) return std::unexpected(bus.error());
    const systemd1ProxyBlocking manager(**bus);
    auto job = manager.start_unit(unit, job_mode);
    if (!job) return std::unexpected(job.error());
    return {};
}

std::expected<void, Error> glow_breathe() { return start_led_unit("glow_breathe.service"); }
std::expected<void, Error> glow_flash() { return start_led_unit("glow_flash.service"); }
std::expected<void, Error> glow_flash_2() { return start_led_unit("glow_flash_2.service"); }
std::expected<void, Error> glow_flash_5() { return start_led_unit("glow_flash_5.service"); }

}  // namespace led_dbus
