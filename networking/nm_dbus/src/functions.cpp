/*
 * Opens its own system-bus connection, asks NetworkManager for its connectivity and maps the
 * number, panicking for one it does not know. No connectivity ends the check; otherwise any active
 * Ethernet connection decides it, and only then does the state choose: full is connected, limited
 * asks the hotspot lookup, which opens a connection of its own, and unknown or portal fails.
 */
#include "nm_dbus/functions.hpp"

#include "constants.hpp"
#include "nm_dbus/hotspot.hpp"
#include "nm_dbus/nm_objects/connection_active.hpp"
#include "nm_dbus/nm_objects/network_manager.hpp"

namespace nm_dbus::functions {

namespace {

using nm_objects::NmConnectivityState;

// Whether any active connection is Ethernet. Every entry's type is read, also after a match, so
// an entry that cannot be read fails the check wherever it stands.
std::expected<bool, Error> any_ethernet(const nm_objects::Connection& bus,
                                        const nm_objects::NetworkManagerProxy& nm) {
    auto actives = nm.active_connections();
    if (!actives) return std::unexpected(actives.error());
    bool ethernet = false;
    for (const auto& path : *actives) {
        auto active =
            nm_objects::NetworkManagerConnectionActiveProxy::builder(bus).path(path).build();
        auto type = active.type_();
        if (!type) return std::unexpected(type.error());
        if (*type == ethernet_type) ethernet = true;
    }
    return ethernet;
}

// A failed lookup, "Could not find Hotspot" included, is passed up; a hotspot that is only saved
// means no connection.
std::expected<ConnectionStatus, Error> by_hotspot() {
    auto location = hotspot::get_hotspot_path();
    if (!location) return std::unexpected(location.error());
    if (std::holds_alternative<hotspot::HotspotLocation::Active>(location->location)) {
        return ConnectionStatus::HotspotActive;
    }
    return ConnectionStatus::NoConnection;
}

}  // namespace

std::expected<ConnectionStatus, Error> check_connection() {
    auto bus = nm_objects::open_system_connection();
    if (!bus) return std::unexpected(bus.error());
    const auto nm = nm_objects::NetworkManagerProxy::create(*bus);

    auto number = nm.check_connectivity();
    if (!number) return std::unexpected(number.error());
    // A number of 5 or more panics here, before any active connection is read.
    const auto state = nm_objects::nm_connectivity_state_from(*number);
    // No connectivity is decided before the active connections are read, so Ethernet cannot change
    // it.
    if (state == NmConnectivityState::NoConnectivity) return ConnectionStatus::NoConnection;

    auto ethernet = any_ethernet(*bus, nm);
    if (!ethernet) return std::unexpected(ethernet.error());
    // Ethernet wins for every state but no connectivity, unknown and portal included.
    if (*ethernet) return ConnectionStatus::Ethernet;

    // NoConnectivity returned above; it is listed only so every enumerator is covered.
    switch (state) {
        case NmConnectivityState::Limited: return by_hotspot();
        case NmConnectivityState::Full: return ConnectionStatus::Connected;
        case NmConnectivityState::Unknown:
        case NmConnectivityState::Portal:
        case NmConnectivityState::NoConnectivity: break;
    }
    // For example portal (2) or unknown (0) without Ethernet.
    return std::unexpected(TextError::FailedToIdentifyConnectionState);
}

}  // namespace nm_dbus::functions
