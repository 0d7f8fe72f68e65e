#pragma once
// The handlers of the player's bus methods: each turns one decoded call into at most one engine
// operation, writes its log records and gives the one reply. They know nothing of the bus.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <common/channel.hpp>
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
// The answer to Properties.GetAll: an empty dictionary (a{sv}); the object has no properties.
struct NoProperties {
    bool operator==(const NoProperties&) const = default;
};
// An empty method return, a string (s), a double (d), an empty property dictionary or an error.
using Reply = std::variant<EmptyReply, std::string, double, NoProperties, ErrorReply>;

// PushSong and PlayMsg in two steps, so that the engine hears them in the order of their calls
// while their builds run side by side: first the item built from the path (blocking file work;
// a path that cannot be built is logged and answered here), then the engine command.
struct BuiltItem {
    Method method;  // PushSong or PlayMsg
    std::string path;
    MediaCore item;
};
using BuildOutcome = std::variant<BuiltItem, ErrorReply>;

// How long the engine command of a built item may wait for room in the engine's command channel,
// counted from the call's arrival: a little under the 25 s that sd-bus and libdbus clients wait for
// a reply by default, so that a refusal still reaches them.
inline constexpr auto engine_room_limit = std::chrono::seconds(20);

// A song item from the file at `path`, titled by its tag (start-up's folder entries, PushSong).
// A path the builder refuses is logged as a warning; the error is the builder's text. Blocking
// file work.
[[nodiscard]] std::expected<MediaCore, std::string> build_song(const PlayerPort& player,
                                                               const std::string& path);

BuildOutcome build_call_item(const PlayerPort& player, Method method, const std::string& path);
// The pause after the `tries`-th try (counted from 0) of a command that found the engine's
// command channel full: 1 ms, doubling up to 16 ms, then 16 ms. Short at first, since the engine
// usually makes room within a millisecond; capped, so that room made later is taken within 16 ms
// and the commands held behind this one are not kept waiting much longer than the engine did.
common::Clock::duration retry_pause(unsigned tries);

// Sends the engine command of a built item. A full command channel is waited out until
// `deadline`, trying again after each retry_pause: the commands of calls kept in order are released
// back to back once an earlier slow build ends, and the engine takes them as fast as it can. Only
// a channel still full at the deadline (an engine that stopped taking commands) is answered
// MessageBufferFull. Blocks while it waits: worker threads only.
Reply push_built_item(const PlayerPort& player, BuiltItem built,
                      common::Clock::time_point deadline);

// Runs the handler of a method that answers at once: every method but the two that build an item
// (builds_item), which run as build_call_item on a worker and push_built_item in their turn.
Reply handle_call(const PlayerPort& player, Method method, Argument argument);

}  // namespace playhost
