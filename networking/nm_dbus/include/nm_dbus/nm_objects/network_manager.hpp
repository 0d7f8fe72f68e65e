#pragma once
// NetworkManager's main object and its connectivity state.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "nm_dbus/nm_objects/proxy.hpp"

namespace nm_dbus::nm_objects {

// NetworkManager's connectivity state; the values are NetworkManager's numbers.
enum class NmConnectivityState : std::uint8_t {
    Unknown = 0,         // NetworkManager cannot tell
    NoConnectivity = 1,  // no network connection
    Portal = 2,          // behind a captive portal
    Limited = 3,         // connected, but without full access
    Full = 4,
};

// The state for the number that CheckConnectivity answered. A number of 5 or more panics with
// "Invalid value for NmConnectivityState": NetworkManager speaks a protocol this program does not
// know, and guessing could switch the hotspot wrongly.
NmConnectivityState nm_connectivity_state_from(std::uint32_t number);

class NetworkManagerProxy {
public:
    static constexpr std::string_view destination = "org.freedesktop.NetworkManager";
    static constexpr std::string_view default_path = "/org/freedesktop/NetworkManager";
    static constexpr std::string_view interface = "org.freedesktop.NetworkManager";

    static ProxyBuilder<NetworkManagerProxy> builder(Connection connection) {
        return ProxyBuilder<NetworkManagerProxy>(std::move(connection));
    }
    // The proxy with every default.
    static NetworkManagerProxy create(Connection connection) {
        return builder(std::move(connection)).build();
    }

    explicit NetworkManagerProxy(Proxy proxy) : proxy_(std::move(proxy)) {}
    const Proxy& inner() const noexcept { return proxy_; }
    Proxy into_inner() && { return std::move(proxy_); }

    // CheckConnectivity: NetworkManager's connectivity number.
    [[nodiscard]] std::expected<std::uint32_t, common::sdbus::BusError> check_connectivity() const;
    // ActiveConnections: the active connections' paths in NetworkManager's order.
    [[nodiscard]] std::expected<std::vector<ObjectPath>, common::sdbus::BusError>
    active_connections() const;
    // ActivateConnection: the path of the new active connection.
    [[nodiscard]] std::expected<ObjectPath, common::sdbus::BusError> activate_connection(
        const ObjectPath& connection, const ObjectPath& device,
        const ObjectPath& specific_object) const;
    // DeactivateConnection of an active connection.
    [[nodiscard]] std::expected<void, common::sdbus::BusError> deactivate_connection(
        const ObjectPath& active_connection) const;

private:
    Proxy proxy_;
};

}  // namespace nm_dbus::nm_objects
