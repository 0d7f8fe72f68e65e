/*
 * Wraps the main NetworkManager object. It checks connectivity and returns the raw number, reads
 * the ActiveConnections property, and activates or deactivates a connection.
 * nm_connectivity_state_from turns the connectivity number into the enum.
 */
#include "nm_dbus/nm_objects/network_manager.hpp"

#include <cerrno>

#include <common/panic.hpp>

#include "nm_objects/bus_call.hpp"

namespace nm_dbus::nm_objects {

NmConnectivityState nm_connectivity_state_from(std::uint32_t number) {
    // Numbers above Full stop the program with a panic rather than returning an error. The
    // functions test expects exactly this message for 5.
    if (number > static_cast<std::uint32_t>(NmConnectivityState::Full)) {
        common::panic("Invalid value for NmConnectivityState");
    }
    return static_cast<NmConnectivityState>(number);
}

std::expected<std::uint32_t, BusError> NetworkManagerProxy::check_connectivity() const {
    auto reply = call(proxy_, "CheckConnectivity", nullptr);
    if (!reply) return std::unexpected(reply.error());
    std::uint32_t number = 0;
    // CheckConnectivity answers with one unsigned 32-bit number. An empty body is reported as
    // ENXIO.
    const int r = sd_bus_message_read_basic(reply->get(), 'u', &number);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    if (r == 0) return std::unexpected(BusError::from_errno(-ENXIO));
    return number;
}

std::expected<std::vector<ObjectPath>, BusError> NetworkManagerProxy::active_connections() const {
    auto value = get_property(proxy_, "ActiveConnections", "ao");
    if (!value) return std::unexpected(value.error());
    return read_object_paths(value->get());
}

std::expected<ObjectPath, BusError> NetworkManagerProxy::activate_connection(
    const ObjectPath& connection, const ObjectPath& device,
    const ObjectPath& specific_object) const {
    auto reply = call(proxy_, "ActivateConnection", "ooo", connection.c_str(), device.c_str(),
                      specific_object.c_str());
    if (!reply) return std::unexpected(reply.error());
    // The reply holds the path of the new active connection.
    return read_object_path(reply->get());
}

std::expected<void, BusError> NetworkManagerProxy::deactivate_connection(
    const ObjectPath& active_connection) const {
    auto reply = call(proxy_, "DeactivateConnection", "o", active_connection.c_str());
    if (!reply) return std::unexpected(reply.error());
    // The reply has no body to read.
    return {};
}

}  // namespace nm_dbus::nm_objects
