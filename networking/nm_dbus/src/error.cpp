/*
 * Turns the check's and hotspot functions' errors into text: message gives each TextError its
 * fixed text, display the plain form and debug the quoted or structured form that the program
 * prints in its error and panic lines.
 */
#include "nm_dbus/error.hpp"

#include <utility>

#include <common/text.hpp>

namespace nm_dbus {

std::string_view message(TextError e) noexcept {
    switch (e) {
        case TextError::FailedToIdentifyConnectionState:
            return "Failed to identify Connection state";
        case TextError::CouldNotFindHotspot: return "Could not find Hotspot";
        case TextError::NoConnectionSettingsFound: return "No connection settings found";
        case TextError::NoIdFound: return "No id found";
        case TextError::CouldNotDowncastId: return "Could not downcast id";
        case TextError::HotspotAlreadyActive: return "Hotspot is already active";
        case TextError::HotspotAlreadyInactive: return "Hotspot is already inactive";
    }
    // Every enumerator returns above; only a value outside the enumeration gets here.
    std::unreachable();
}

std::string Error::display() const {
    if (const auto* t = text_error()) return std::string(message(*t));
    // A text error has returned above, so the bus error is there.
    return bus_error()->text();
}

std::string Error::debug() const {
    if (const auto* t = text_error()) return common::debug_quoted(message(*t));
    const auto& b = *bus_error();
    // A bus error with a name is an error reply, as in a refused ActivateConnection; without one
    // it is a local failure, such as a timed-out call, shown by its errno.
    if (!b.name.empty()) {
        return "BusError { name: " + common::debug_quoted(b.name) +
               ", message: " + common::debug_quoted(b.message) + " }";
    }
    return "BusError { errno: " + std::to_string(b.errno_value) +
           ", message: " + common::debug_quoted(b.message) + " }";
}

}  // namespace nm_dbus
