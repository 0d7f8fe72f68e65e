#pragma once
// Helpers shared by the typed proxies: making and sending calls with the proxy's time limit, and
// reading the reply types they use.

#include <systemd/sd-bus.h>

#include <expected>
#include <string>
#include <vector>

#include <common/sdbus.hpp>

#include "nm_dbus/nm_objects/proxy.hpp"

namespace nm_dbus::nm_objects {

using common::sdbus::BusError;
using common::sdbus::MessagePtr;

// A method call of `member` on the proxy's object and interface, ready for its arguments.
[[nodiscard]] std::expected<MessagePtr, BusError> new_method_call(const Proxy& proxy,
                                                                  const char* member);

// Sends `call` and waits at most the proxy's time limit for the reply. An error reply comes back
// with NetworkManager's error name and text; a timeout as ETIMEDOUT.
[[nodiscard]] std::expected<MessagePtr, BusError> send(const Proxy& proxy, sd_bus_message* call);

// Reads one property of the proxy's interface with a Get of org.freedesktop.DBus.Properties. The
// reply is returned inside its variant, which must hold `signature` (otherwise ENXIO).
[[nodiscard]] std::expected<MessagePtr, BusError> get_property(const Proxy& proxy,
                                                               const char* name,
                                                               const char* signature);

[[nodiscard]] std::expected<std::vector<ObjectPath>, BusError> read_object_paths(sd_bus_message* m);
[[nodiscard]] std::expected<ObjectPath, BusError> read_object_path(sd_bus_message* m);
[[nodiscard]] std::expected<std::string, BusError> read_string(sd_bus_message* m);

}  // namespace nm_dbus::nm_objects
