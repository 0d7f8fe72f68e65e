#pragma once
// Helpers shared by the typed proxies: method calls with the proxy's time limit, and reading the
// reply types they use.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <common/sdbus.hpp>
#include <common/sdbus_call.hpp>

#include "nm_dbus/nm_objects/proxy.hpp"

namespace nm_dbus::nm_objects {

using common::sdbus::BusError;
using common::sdbus::MessagePtr;

inline std::uint64_t time_limit(const Proxy& proxy) {
    return static_cast<std::uint64_t>(proxy.timeout().count());
}

// Calls `member` on the proxy's object and interface with the body that `types` and `args` make
// (null `types` for an empty body) and waits at most the proxy's time limit for the reply. An
// error reply comes back with NetworkManager's error name and text; a timeout as ETIMEDOUT.
template <typename... Args>
[[nodiscard]] std::expected<MessagePtr, BusError> call(const Proxy& proxy, const char* member,
                                                       const char* types, Args... args) {
    return common::sdbus::call_method(proxy.bus(), time_limit(proxy), proxy.destination().c_str(),
                                      proxy.path().c_str(), proxy.interface().c_str(), member,
                                      types, args...);
}

// Reads one property of the proxy's interface with a Get of org.freedesktop.DBus.Properties. The
// reply is returned inside its variant, which must hold `signature` (otherwise ENXIO).
[[nodiscard]] std::expected<MessagePtr, BusError> get_property(const Proxy& proxy, const char* name,
                                                               const char* signature);

[[nodiscard]] std::expected<std::vector<ObjectPath>, BusError> read_object_paths(sd_bus_message* m);
[[nodiscard]] std::expected<ObjectPath, BusError> read_object_path(sd_bus_message* m);
[[nodiscard]] std::expected<std::string, BusError> read_string(sd_bus_message* m);

}  // namespace nm_dbus::nm_objects
