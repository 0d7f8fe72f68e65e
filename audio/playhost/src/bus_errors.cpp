/*
 * Turns each way a call can fail into an ErrorReply, a bus error name plus a human-readable
 * message. Engine failures get the player contract's own error names; malformed arguments, unknown
 * members and internal faults get the bus's standard error names. Every function is independent
 * and builds a fresh pair from its arguments alone.
 */
#include "bus_errors.hpp"

#include <utility>

#include <fmt/format.h>
#include <player_bus/interface.hpp>

namespace playhost {

using vellplayer::errors::PlayerError;

namespace {

// Standard bus names shared by several replies below; the rest are written in place or come from
// the player contract.
constexpr const char* failed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";

}  // namespace

ErrorReply player_error_reply(const PlayerError& error) {
    switch (error.kind) {
        case PlayerError::Kind::ControllerDisconnected:
            return {std::string(player_bus::error::controller_disconnected),
                    "The player engine has stopped; the command was not delivered"};
        case PlayerError::Kind::MessageBufferFull:
            return {
                std::string(player_bus::error::message_buffer_full),
                "The player's command buffer is full; the command was not delivered, try again"};
        case PlayerError::Kind::PoisonedMutex:
            return {std::string(player_bus::error::poisoned_mutex),
                    "The player's state cannot be read: its lock is poisoned"};
    }
    // The switch returns for each of the three kinds; reaching here takes a value outside them,
    // which is undefined behaviour.
    std::unreachable();
}

ErrorReply build_error_reply(std::string builder_text) {
    return {std::string(player_bus::error::media_core), std::move(builder_text)};
}

ErrorReply invalid_volume_reply(double volume, VolumeError error) {
    // For example, a volume of -1 gives "Invalid volume -1: " followed by message(error) and the
    // closing rule.
    return {invalid_args,
            fmt::format("Invalid volume {}: {}; a volume is a finite number of 0 or more", volume,
                        message(error))};
}

ErrorReply invalid_args_reply(std::string_view member, std::string_view received,
                              std::string_view expected) {
    // The received signature comes before the member, e.g. ("SetVolume", "s", "d") gives "Invalid
    // arguments 's' to call SetVolume(), expecting 'd'".
    return {invalid_args, fmt::format("Invalid arguments '{}' to call {}(), expecting '{}'",
                                      received, member, expected)};
}

ErrorReply unreadable_argument_reply(std::string_view member, std::string_view type) {
    // Strings are the only values of the methods' argument types that a bus daemon passes and
    // sd-bus refuses; a number that cannot be read would be a fault of the bus library.
    if (type == "s") {
        return {invalid_args,
                fmt::format("Invalid argument to call {}(): the string holds a Unicode "
                            "noncharacter (U+FDD0 to U+FDEF, U+FFFE, U+FFFF or the last two code "
                            "points of another plane), which this service cannot read",
                            member)};
    }
    // Any other type, such as "d", only names the type, since there is no known cause to explain.
    return {invalid_args,
            fmt::format("Invalid argument to call {}(): its value of type '{}' could not be read",
                        member, type)};
}

ErrorReply internal_failure_reply() { return {failed, "The call ended with an internal failure"}; }

// Shares the generic failure name with internal_failure_reply; only the message tells the two
// apart.
ErrorReply reply_refused_reply() { return {failed, "The reply could not be sent"}; }

ErrorReply unknown_method_reply(std::string_view member) {
    return {"org.freedesktop.DBus.Error.UnknownMethod", fmt::format("Unknown method '{}'", member)};
}

ErrorReply unknown_interface_reply(std::string_view interface) {
    return {"org.freedesktop.DBus.Error.UnknownInterface",
            fmt::format("Unknown interface '{}'", interface)};
}

ErrorReply unknown_property_reply(std::string_view property) {
    return {"org.freedesktop.DBus.Error.UnknownProperty",
            fmt::format("Unknown property '{}'", property)};
}

}  // namespace playhost
