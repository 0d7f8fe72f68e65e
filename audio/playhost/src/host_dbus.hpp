#pragma once

#include <memory>

#include "player_port.hpp"
#include "worker_pool.hpp"

namespace playhost {

// Publishes the player on the system bus and serves it on the calling thread for the life of the
// process: connects, places the player object, requests the well-known name and logs
// "DBus Server Running". `workers` run the item builds of PushSong and PlayMsg. Any failure on the
// way is a panic.
[[noreturn]] void host_dbus(std::unique_ptr<PlayerPort> player, WorkerPool& workers);

}  // namespace playhost
