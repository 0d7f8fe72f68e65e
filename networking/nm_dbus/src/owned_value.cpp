/*
 * Returns the text of a string value, or of a variant wrapping exactly one string, and otherwise
 * returns nothing.
 */
#include "nm_dbus/owned_value.hpp"

namespace nm_dbus {

std::optional<std::string> OwnedValue::downcast_string() const {
    if (signature == "s") return text;
    if (signature == "v" && inner.size() == 1 && inner.front().signature == "s") {
        return inner.front().text;
    }
    return std::nullopt;
}

}  // namespace nm_dbus
