#pragma once
// Requests to the systemd manager to start one LED unit. Each call opens its own system-bus
// connection and closes it before it returns; it returns as soon as the manager has queued the
// start job. Errors carry the bus library's text and are neither logged nor retried.

#include <expected>
#include <string>

#include <common/sdbus.hpp>

namespace led_dbus {

using Error = common::sdbus::BusError;

[[nodiscard]] std::expected<void, Error> glow_breathe();
[[nodiscard]] std::expected<void, Error> glow_flash();
[[nodiscard]] std::expected<void, Error> glow_flash_2();
[[nodiscard]] std::expected<void, Error> glow_flash_5();

// The shared routine behind the four: starts `unit` (its full name) with the job mode "replace".
[[nodiscard]] std::expected<void, Error> start_led_unit(const std::string& unit);

}  // namespace led_dbus
