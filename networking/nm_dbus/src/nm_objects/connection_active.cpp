/*
 * Reads two properties of an active connection, its type string and the path of the saved
 * connection it runs, each through get_property and then the matching reader.
 */
#include "nm_dbus/nm_objects/connection_active.hpp"

#include "nm_objects/bus_call.hpp"

namespace nm_dbus::nm_objects {

std::expected<std::string, BusError> NetworkManagerConnectionActiveProxy::type_() const {
    auto value = get_property(proxy_, "Type", "s");
    if (!value) return std::unexpected(value.error());
    return read_string(value->get());
}

std::expected<ObjectPath, BusError> NetworkManagerConnectionActiveProxy::connection() const {
    auto value = get_property(proxy_, "Connection", "o");
    if (!value) return std::unexpected(value.error());
    return read_object_path(value->get());
}

}  // namespace nm_dbus::nm_objects
