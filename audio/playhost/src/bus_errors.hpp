#pragma once
// Every error reply the service makes itself, name and message: engine failures under the player
// contract's error names, and the bus's standard errors for calls it does not serve. (Calls for
// other objects, and the Peer interface, are answered by sd-bus.)

#include <string>

#include <vellplayer/errors/player_error.hpp>

#include "bus_volume.hpp"

namespace playhost {

struct ErrorReply {
    std::string name;
    std::string message;
    bool operator==(const ErrorReply&) const = default;
};

// A command the engine refused, or a volume read that failed.
ErrorReply player_error_reply(const vellplayer::errors::PlayerError& error);

// A path the item builder refused (PushSong, PlayMsg): the builder's text.
ErrorReply build_error_reply(std::string builder_text);

// A volume (SetVolume, SetDuckingVolume) that is not a finite number of 0 or more as a 32-bit
// float: the bus's invalid-arguments error, saying why.
ErrorReply invalid_volume_reply(double volume, VolumeError error);

// A body that is not exactly the method's declared argument.
ErrorReply invalid_args_reply(std::string_view member, std::string_view received,
                              std::string_view expected);

// A body of the declared type whose value sd-bus will not read: a string holding a Unicode
// noncharacter, which the bus daemon passes on as valid UTF-8.
ErrorReply unreadable_argument_reply(std::string_view member, std::string_view type);

// A call whose handling ended in a fault (a panic on its worker), answered all the same.
ErrorReply internal_failure_reply();

// Stands in for a reply that sd-bus refused for its content, so that the call is still answered.
ErrorReply reply_refused_reply();

ErrorReply unknown_method_reply(std::string_view member);
ErrorReply unknown_interface_reply(std::string_view interface);
ErrorReply unknown_property_reply(std::string_view property);

}  // namespace playhost
