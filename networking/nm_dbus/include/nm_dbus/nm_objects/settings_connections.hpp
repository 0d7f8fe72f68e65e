#pragma once
// One saved NetworkManager connection.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "nm_dbus/nm_objects/proxy.hpp"
#include "nm_dbus/owned_value.hpp"

namespace nm_dbus::nm_objects {

// A connection's settings: setting group name → key → value. Neither map has an order of its own.
using ConnectionSettings = std::map<std::string, std::map<std::string, OwnedValue>>;

class SettingsConnectionProxy {
public:
    static constexpr std::string_view destination = "org.freedesktop.NetworkManager";
    // Names no object: every user replaces it with the path of one saved connection.
    static constexpr std::string_view default_path = "/org/freedesktop/SettingsConnection";
    static constexpr std::string_view interface =
        "org.freedesktop.NetworkManager.Settings.Connection";

    static ProxyBuilder<SettingsConnectionProxy> builder(Connection connection) {
        return ProxyBuilder<SettingsConnectionProxy>(std::move(connection));
    }

    explicit SettingsConnectionProxy(Proxy proxy) : proxy_(std::move(proxy)) {}
    const Proxy& inner() const noexcept { return proxy_; }
    Proxy into_inner() && { return std::move(proxy_); }

    // GetSettings (secrets are not part of the answer).
    [[nodiscard]] std::expected<ConnectionSettings, common::sdbus::BusError> get_settings() const;

private:
    Proxy proxy_;
};

}  // namespace nm_dbus::nm_objects
