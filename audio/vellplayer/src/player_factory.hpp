#pragma once
// How a VellPlayer is built around its controller task. VellPlayer::create passes the engine's
// controller; a test passes a scripted one and keeps the real queue handler and mirror, without
// having to replace a symbol of the library at link time.

#include <functional>
#include <optional>

#include <common/channel.hpp>

#include "player_backend/messages.hpp"
#include "vellplayer/player.hpp"

namespace vellplayer::detail {

// The controller task's body: runs on its own thread with the controller's ends of the channels.
using ControllerBody = std::function<void(common::Sender<player_backend::ControllerQueueMsg>,
                                          common::Receiver<player_backend::PlayerControllerMsg>,
                                          common::Sender<player_backend::ControllerPlayerMsg>)>;

struct PlayerFactory {
    // Starts `controller` and the queue handler and waits for the controller's start-up
    // confirmation; nothing when the controller ended first.
    [[nodiscard]] static std::optional<VellPlayer> create(ControllerBody controller);
};

}  // namespace vellplayer::detail
