#pragma once
// NetworkManager's settings object: the list of saved connections.

#include <expected>
#include <string_view>
#include <vector>

#include "nm_dbus/nm_objects/proxy.hpp"

namespace nm_dbus::nm_objects {

class SettingsProxy {
public:
    static constexpr std::string_view destination = "org.freedesktop.NetworkManager";
    // Names no object: every user replaces it with "/org/freedesktop/NetworkManager/Settings".
    static constexpr std::string_view default_path = "/org/freedesktop/Settings";
    static constexpr std::string_view interface = "org.freedesktop.NetworkManager.Settings";

    static ProxyBuilder<SettingsProxy> builder(Connection connection) {
        return ProxyBuilder<SettingsProxy>(std::move(connection));
    }

    explicit SettingsProxy(Proxy proxy) : proxy_(std::move(proxy)) {}
    const Proxy& inner() const noexcept { return proxy_; }
    Proxy into_inner() && { return std::move(proxy_); }

    // ListConnections: every saved connection's path in NetworkManager's order.
    [[nodiscard]] std::expected<std::vector<ObjectPath>, common::sdbus::BusError> list_connections()
        const;

private:
    Proxy proxy_;
};

}  // namespace nm_dbus::nm_objects
