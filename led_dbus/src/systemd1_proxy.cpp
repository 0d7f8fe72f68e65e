#include "led_dbus/systemd1_proxy.hpp"

#include <common/sdbus_call.hpp>
#include <common/text.hpp>

namespace led_dbus {

using common::sdbus::BusError;

std::expected<std::string, BusError> systemd1ProxyBlocking::start_unit(
    const std::string& name, const std::string& mode) const {
    // The manager answers once the job is queued; a late answer still counts, so the call waits
    // as long as the connection lasts. A text the bus cannot carry goes out as "".
    auto reply = common::sdbus::call_without_time_limit(
        bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager", "StartUnit", "ss",
        std::string(common::bus_text(name)).c_str(), std::string(common::bus_text(mode)).c_str());
    if (!reply) return std::unexpected(reply.error());
    const char* job = nullptr;
    const int rr = sd_bus_message_read(reply->get(), "o", &job);
    if (rr < 0) return std::unexpected(BusError::from_errno(rr));
    return std::string(job);
}

}  // namespace led_dbus
