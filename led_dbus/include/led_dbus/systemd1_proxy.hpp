#pragma once
// The blocking proxy of the systemd manager on one bus connection. It reads no property, so
// building it sends nothing on the bus.

#include <expected>
#include <string>

#include <common/sdbus.hpp>

namespace led_dbus {

class systemd1ProxyBlocking {
public:
    // Binds the proxy to `bus`, which must outlive it.
    explicit systemd1ProxyBlocking(sd_bus& bus) noexcept : bus_(&bus) {}

    // Asks the manager to start `name` with the job `mode`; gives the queued job's object path.
    [[nodiscard]] std::expected<std::string, common::sdbus::BusError> start_unit(
        const std::string& name, const std::string& mode) const;

private:
    sd_bus* bus_;  // shared with the caller, who owns the connection
};

}  // namespace led_dbus
