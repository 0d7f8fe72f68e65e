#pragma once
// The untyped client proxy under every NetworkManager proxy: a shared bus connection plus the
// destination, object path and interface it addresses, and the time limit of each call on it.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <common/sdbus.hpp>

#include "nm_dbus/object_path.hpp"

namespace nm_dbus::nm_objects {

// A bus connection shared by the operation that opened it and every proxy built on it; it is
// closed when the last of them lets go.
using Connection = std::shared_ptr<sd_bus>;

// Opens a new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
[[nodiscard]] std::expected<Connection, common::sdbus::BusError> open_system_connection();

// How long one call waits for NetworkManager's answer before it fails with ETIMEDOUT, so that a
// hung NetworkManager cannot hold the hotspot guard at start-up forever. Longer than
// NetworkManager's own connectivity probe may take.
inline constexpr std::chrono::microseconds default_call_timeout = std::chrono::seconds(30);

class Proxy {
public:
    Proxy(Connection connection, std::string destination, ObjectPath path, std::string interface,
          std::chrono::microseconds timeout)
        : connection_(std::move(connection)),
          destination_(std::move(destination)),
          path_(std::move(path)),
          interface_(std::move(interface)),
          timeout_(timeout) {}

    sd_bus* bus() const noexcept { return connection_.get(); }
    const std::string& destination() const noexcept { return destination_; }
    const ObjectPath& path() const noexcept { return path_; }
    const std::string& interface() const noexcept { return interface_; }
    std::chrono::microseconds timeout() const noexcept { return timeout_; }

private:
    Connection connection_;
    std::string destination_;
    ObjectPath path_;
    std::string interface_;
    std::chrono::microseconds timeout_;
};

// The error of a path text that is not an object path: EINVAL, "Invalid argument".
common::sdbus::BusError invalid_object_path_error();

// Builds a typed proxy `P` (constructible from a Proxy), preset with P's destination, default
// path and interface; the path can be replaced before building.
template <typename P>
class ProxyBuilder {
public:
    explicit ProxyBuilder(Connection connection)
        : connection_(std::move(connection)), path_(*ObjectPath::parse(P::default_path)) {}

    ProxyBuilder& path(ObjectPath path) & {
        path_ = std::move(path);
        return *this;
    }
    ProxyBuilder&& path(ObjectPath path) && { return std::move(this->path(std::move(path))); }

    // Fails with EINVAL when `text` is not a valid object path.
    [[nodiscard]] std::expected<ProxyBuilder, common::sdbus::BusError> path(
        std::string_view text) && {
        auto parsed = ObjectPath::parse(text);
        if (!parsed) return std::unexpected(invalid_object_path_error());
        path_ = std::move(*parsed);
        return std::move(*this);
    }

    ProxyBuilder& timeout(std::chrono::microseconds t) & {
        timeout_ = t;
        return *this;
    }
    ProxyBuilder&& timeout(std::chrono::microseconds t) && { return std::move(this->timeout(t)); }

    P build() && {
        return P(Proxy(std::move(connection_), std::string(P::destination), std::move(path_),
                       std::string(P::interface), timeout_));
    }

private:
    Connection connection_;
    ObjectPath path_;
    std::chrono::microseconds timeout_ = default_call_timeout;
};

}  // namespace nm_dbus::nm_objects
