#pragma once
// One of NetworkManager's active connections.

#include <expected>
#include <string>
#include <string_view>

#include "nm_dbus/nm_objects/proxy.hpp"

namespace nm_dbus::nm_objects {

class NetworkManagerConnectionActiveProxy {
public:
    static constexpr std::string_view destination = "org.freedesktop.NetworkManager";
    // Names no object: every user replaces it with a path taken from ActiveConnections.
    static constexpr std::string_view default_path =
        "/org/freedesktop/NetworkManagerConnectionActive";
    static constexpr std::string_view interface =
        "org.freedesktop.NetworkManager.Connection.Active";

    static ProxyBuilder<NetworkManagerConnectionActiveProxy> builder(Connection connection) {
        return ProxyBuilder<NetworkManagerConnectionActiveProxy>(std::move(connection));
    }

    explicit NetworkManagerConnectionActiveProxy(Proxy proxy) : proxy_(std::move(proxy)) {}
    const Proxy& inner() const noexcept { return proxy_; }
    Proxy into_inner() && { return std::move(proxy_); }

    // Type: the connection type, such as "802-3-ethernet".
    [[nodiscard]] std::expected<std::string, common::sdbus::BusError> type_() const;
    // Connection: the saved connection this active connection runs.
    [[nodiscard]] std::expected<ObjectPath, common::sdbus::BusError> connection() const;

private:
    Proxy proxy_;
};

}  // namespace nm_dbus::nm_objects
