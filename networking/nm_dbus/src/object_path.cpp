/*
 * Builds an ObjectPath only from text that sd-bus accepts as an object path, and otherwise returns
 * an empty optional.
 */
#include "nm_dbus/object_path.hpp"

#include <systemd/sd-bus.h>

namespace nm_dbus {

std::optional<ObjectPath> ObjectPath::parse(std::string_view text) {
    std::string owned(text);
    if (!sd_bus_object_path_is_valid(owned.c_str())) return std::nullopt;
    return ObjectPath(std::move(owned));
}

}  // namespace nm_dbus
