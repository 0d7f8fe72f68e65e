#pragma once

#include <optional>
#include <string>

#include "vellplayer/player_backend/player_controller_msg.hpp"

namespace vellplayer::errors {

// Error of an engine command or volume read. The first two kinds carry the unsent command.
struct PlayerError {
    enum class Kind { ControllerDisconnected, MessageBufferFull, PoisonedMutex };
    Kind kind;
    std::optional<player_backend::PlayerControllerMsg> command;

    // "MessageBufferFull(Skip)", "ControllerDisconnected(SetVolume(0.5))", "PoisonedMutex".
    std::string debug() const;
};

// Error of the two song reads.
enum class QueueError { NoCurrentSong, NoNextSong, PoisonedMutex };

std::string debug(QueueError error);

}  // namespace vellplayer::errors
