#pragma once
// The connection check of the hotspot guard.

#include <cstdint>
#include <expected>

#include "nm_dbus/error.hpp"

namespace nm_dbus::functions {

enum class ConnectionStatus : std::uint8_t {
    NoConnection = 0,   // no connectivity, or limited without Ethernet and the hotspot only saved
    Ethernet = 1,       // an Ethernet connection is active (connectivity other than none)
    Connected = 2,      // full connectivity without Ethernet
    HotspotActive = 3,  // limited connectivity without Ethernet, and the hotspot runs
};

// Classifies the network state from NetworkManager's connectivity and active connections, on a
// system-bus connection of its own. Bus errors are passed up unchanged; unknown or captive-portal
// connectivity without Ethernet is "Failed to identify Connection state". A connectivity number
// NetworkManager should never send panics.
[[nodiscard]] std::expected<ConnectionStatus, Error> check_connection();

}  // namespace nm_dbus::functions
