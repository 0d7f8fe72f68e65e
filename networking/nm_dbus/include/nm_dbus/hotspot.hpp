#pragma once
// Finding, starting and stopping the fallback hotspot: the connection saved in NetworkManager
// with the id "Hotspot". Each function opens a system-bus connection of its own and closes it
// when it returns; the errors are the bus library's, passed up unchanged, or fixed texts.

#include <expected>
#include <variant>

#include "nm_dbus/error.hpp"
#include "nm_dbus/object_path.hpp"

namespace nm_dbus::hotspot {

struct HotspotLocation {
    // The hotspot runs: the path of its active connection.
    struct Active {
        ObjectPath path;
    };
    // The hotspot is saved but does not run: the path of its saved connection.
    struct Inactive {
        ObjectPath path;
    };
    std::variant<Active, Inactive> location;
};

// Active connections are searched before saved ones, each in NetworkManager's order; the first
// match wins. "Could not find Hotspot" when neither list holds it.
[[nodiscard]] std::expected<HotspotLocation, Error> get_hotspot_path();

// Whether the saved connection at `path` has the id "Hotspot" (exactly, case included).
[[nodiscard]] std::expected<bool, Error> is_hotspot(const ObjectPath& path);

// Starts the saved hotspot without naming a device; does not wait for it to come up.
// "Hotspot is already active" when it runs.
[[nodiscard]] std::expected<void, Error> activate_hotspot();

// Stops the running hotspot. "Hotspot is already inactive" when it does not run.
[[nodiscard]] std::expected<void, Error> deactivate_hotspot();

}  // namespace nm_dbus::hotspot
