/*
 * Holds the sd-bus work the typed proxies share. It opens the system bus as a Connection and reads
 * one property through org.freedesktop.DBus.Properties.Get, leaving the reply positioned inside
 * its variant. It also reads object paths and strings from a reply. Every reader turns a negative
 * sd-bus return into a BusError, and the single-value readers report a missing value as ENXIO.
 */
#include "nm_objects/bus_call.hpp"

#include <cerrno>

namespace nm_dbus::nm_objects {

namespace {

constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// Paths that sd-bus has read from a message are valid object paths already.
ObjectPath path_from_bus(const char* text) { return *ObjectPath::parse(text); }

}  // namespace

std::expected<Connection, BusError> open_system_connection() {
    auto bus = common::sdbus::open_system_bus();
    if (!bus) return std::unexpected(bus.error());
    return Connection(std::move(*bus));
}

BusError invalid_object_path_error() { return BusError::from_errno(-EINVAL); }

std::expected<MessagePtr, BusError> get_property(const Proxy& proxy, const char* name,
                                                 const char* signature) {
    auto reply = common::sdbus::call_method(
        proxy.bus(), time_limit(proxy), proxy.destination().c_str(), proxy.path().c_str(),
        properties_interface, "Get", "ss", proxy.interface().c_str(), name);
    // A failed call is handed back unchanged.
    if (!reply) return reply;
    // Enters the variant with the expected signature. A reply of another type fails here with its
    // errno, so the caller never reads the wrong type.
    const int r = sd_bus_message_enter_container(reply->get(), 'v', signature);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return reply;
}

std::expected<std::vector<ObjectPath>, BusError> read_object_paths(sd_bus_message* m) {
    int r = sd_bus_message_enter_container(m, 'a', "o");
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    std::vector<ObjectPath> paths;
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(m, 'o', &text)) > 0) paths.push_back(path_from_bus(text));
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    // Leaving the array keeps the message position consistent for anything read after it.
    r = sd_bus_message_exit_container(m);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return paths;
}

std::expected<ObjectPath, BusError> read_object_path(sd_bus_message* m) {
    const char* text = nullptr;
    const int r = sd_bus_message_read_basic(m, 'o', &text);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    // A return of 0 means no value was left to read. It becomes ENXIO, so callers always get
    // either a value or an error.
    if (r == 0) return std::unexpected(BusError::from_errno(-ENXIO));
    return path_from_bus(text);
}

std::expected<std::string, BusError> read_string(sd_bus_message* m) {
    const char* text = nullptr;
    const int r = sd_bus_message_read_basic(m, 's', &text);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    if (r == 0) return std::unexpected(BusError::from_errno(-ENXIO));
    return std::string(text);
}

}  // namespace nm_dbus::nm_objects
