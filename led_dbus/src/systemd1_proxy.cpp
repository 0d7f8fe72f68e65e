#include "led_dbus/systemd1_proxy.hpp"

#include <common/sdbus_error.hpp>

namespace led_dbus {

using common::sdbus::BusError;

std::expected<std::string, BusError> systemd1ProxyBlocking::start_unit(
    const std::string& name, const std::string& mode) const {
    common::sdbus::ErrorBox error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "StartUnit", error.get(),
                                     &raw, "ss", name.c_str(), mode.c_str());
    if (r < 0) return std::unexpected(error.to_error(r));
    common::sdbus::MessagePtr reply(raw);
    const char* job = nullptr;
    const int rr = sd_bus_message_read(reply.get(), "o", &job);
    if (rr < 0) return std::unexpected(BusError::from_errno(rr));
    return std::string(job);
}

}  // namespace led_dbus
