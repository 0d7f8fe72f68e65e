/*
 * Lists the paths of all saved connections through the Settings ListConnections method, read as an
 * array of object paths.
 */
#include "nm_dbus/nm_objects/settings.hpp"

#include "nm_objects/bus_call.hpp"

namespace nm_dbus::nm_objects {

std::expected<std::vector<ObjectPath>, BusError> SettingsProxy::list_connections() const {
    auto reply = call(proxy_, "ListConnections", nullptr);
    if (!reply) return std::unexpected(reply.error());
    return read_object_paths(reply->get());
}

}  // namespace nm_dbus::nm_objects
