/*
 * Gives the debug forms of the player's errors: a player error's kind name, followed by the
 * refused command's debug form in parentheses when it carries one, and a queue error's bare kind
 * name.
 */
#include "vellplayer/errors/player_error.hpp"

#include <utility>

namespace vellplayer::errors {

namespace {

std::string_view kind_name(PlayerError::Kind kind) {
    switch (kind) {
        case PlayerError::Kind::ControllerDisconnected: return "ControllerDisconnected";
        case PlayerError::Kind::MessageBufferFull: return "MessageBufferFull";
        case PlayerError::Kind::PoisonedMutex: return "PoisonedMutex";
    }
    std::unreachable();
}

}  // namespace

std::string PlayerError::debug() const {
    std::string text(kind_name(kind));
    // A Skip refused for a full buffer reads "MessageBufferFull(Skip)".
    if (command) text += "(" + player_backend::debug(*command) + ")";
    return text;
}

std::string debug(QueueError error) {
    switch (error) {
        case QueueError::NoCurrentSong: return "NoCurrentSong";
        case QueueError::NoNextSong: return "NoNextSong";
        case QueueError::PoisonedMutex: return "PoisonedMutex";
    }
    std::unreachable();
}

}  // namespace vellplayer::errors
