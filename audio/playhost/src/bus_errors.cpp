#include "bus_errors.hpp"

#include <utility>

#include <fmt/format.h>

namespace playhost {

using vellplayer::errors::PlayerError;

ErrorReply player_error_reply(const PlayerError& error) {
    switch (error.kind) {
        case PlayerError::Kind::ControllerDisconnected:
            return {"org.velloran.player.Error.ControllerDisconnected",
                    "The player engine has stopped; the command was not delivered"};
        case PlayerError::Kind::MessageBufferFull:
            return {
                "org.velloran.player.Error.MessageBufferFull",
                "The player's command buffer is full; the command was not delivered, try again"};
        case PlayerError::Kind::PoisonedMutex:
            return {"org.velloran.player.Error.PoisonedMutex",
                    "The player's state cannot be read: its lock is poisoned"};
    }
    std::unreachable();
}

ErrorReply build_error_reply(std::string builder_text) {
    return {"org.velloran.player.Error.MediaCore", std::move(builder_text)};
}

ErrorReply invalid_volume_reply(double volume, VolumeError error) {
    return {"org.freedesktop.DBus.Error.InvalidArgs",
            fmt::format("Invalid volume {}: {}; a volume is a finite number of 0 or more", volume,
                        message(error))};
}

ErrorReply invalid_args_reply(std::string_view member, std::string_view received,
                              std::string_view expected) {
    return {"org.freedesktop.DBus.Error.InvalidArgs",
            fmt::format("Invalid arguments '{}' to call {}(), expecting '{}'", received, member,
                        expected)};
}

ErrorReply unreadable_argument_reply(std::string_view member, std::string_view type) {
    // Strings are the only values of the methods' argument types that a bus daemon passes and
    // sd-bus refuses; a number that cannot be read would be a fault of the bus library.
    if (type == "s") {
        return {"org.freedesktop.DBus.Error.InvalidArgs",
                fmt::format("Invalid argument to call {}(): the string holds a Unicode "
                            "noncharacter (U+FDD0 to U+FDEF, U+FFFE, U+FFFF or the last two code "
                            "points of another plane), which this service cannot read",
                            member)};
    }
    return {"org.freedesktop.DBus.Error.InvalidArgs",
            fmt::format("Invalid argument to call {}(): its value of type '{}' could not be read",
                        member, type)};
}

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
