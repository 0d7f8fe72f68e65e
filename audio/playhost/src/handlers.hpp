#pragma once
// The handlers of the player's bus methods: each turns one decoded call into at most one engine
// operation, writes its log records and gives the one reply. They know nothing of the bus.

#include <cstdint>
#include <string>
#include <variant>

#include <player_bus/interface.hpp>

#include "bus_errors.hpp"
#include "player_port.hpp"

namespace playhost {

using player_bus::Method;

// The two methods that build a media item first: blocking file work, kept off the bus thread.
constexpr bool builds_item(Method m) { return m == Method::PushSong || m == Method::PlayMsg; }

// The decoded input argument: none, d, s or u.
using Argument = std::variant<std::monostate, double, std::string, std::uint32_t>;

struct EmptyReply {
    bool operator==(const EmptyReply&) const = default;
};
// An empty method return, a string (s), a double (d) or an error.
using Reply = std::variant<EmptyReply, std::string, double, ErrorReply>;

// PushSong and PlayMsg in two steps, so that the engine hears them in the order of their calls
// while their builds run side by side: first the item built from the path (blocking file work;
// a path that cannot be built is logged and answered here), then the engine command.
struct BuiltItem {
    Method method;  // PushSong or PlayMsg
    std::string path;
    MediaCore item;
};
using BuildOutcome = std::variant<BuiltItem, ErrorReply>;

BuildOutcome build_call_item(const PlayerPort& player, Method method, const std::string& path);
Reply push_built_item(const PlayerPort& player, BuiltItem built);

// Runs the method's handler. PushSong and PlayMsg build an item from a file first and so block
// for as long as that takes; every other handler answers at once.
Reply handle_call(const PlayerPort& player, Method method, Argument argument);

}  // namespace playhost
