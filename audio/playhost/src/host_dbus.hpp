#pragma once

#include <memory>

#include "player_port.hpp"

namespace playhost {

// Publishes the player on the system bus and serves it on the calling thread for the life of the
// process: connects, places the player object, requests the well-known name and logs
// "DBus Server Running". Any failure on the way is a panic.
[[noreturn]] void host_dbus(std::unique_ptr<PlayerPort> player);

}  // namespace playhost
