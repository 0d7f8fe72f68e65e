#pragma once
// The handlers of the player's bus methods: each turns one decoded call into at most one engine
// operation, writes its log records and gives the one reply. They know nothing of the bus.

#include <cstdint>
#include <string>
#include <variant>

#include "bus_errors.hpp"
#include "interface.hpp"
#include "player_port.hpp"

namespace playhost {

// The decoded input argument: none, d, s or u.
using Argument = std::variant<std::monostate, double, std::string, std::uint32_t>;

struct EmptyReply {
    bool operator==(const EmptyReply&) const = default;
};
// An empty method return, a string (s), a double (d) or an error.
using Reply = std::variant<EmptyReply, std::string, double, ErrorReply>;

// Runs the method's handler. PushSong and PlayMsg build an item from a file first and so block
// for as long as that takes; every other handler answers at once.
Reply handle_call(const PlayerPort& player, Method method, Argument argument);

}  // namespace playhost
