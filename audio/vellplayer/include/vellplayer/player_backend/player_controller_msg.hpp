#pragma once
// The commands from VellPlayer to the engine's controller. They are public only because a refused
// command comes back to the caller inside its PlayerError; the other messages between the
// engine's tasks stay inside the engine. Each command carries its variant name once, for its
// debug form.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <common/channel.hpp>

#include "vellplayer/media/media_core.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::player_backend {

using media::MediaCore;

// Answer channel of a start-instant request: the current song's start, or none.
using StartInstantSender = common::OneshotSender<std::optional<Instant>>;

// Commands from VellPlayer to the controller.
// clang-format off
namespace player_controller_msg {
// Part of the engine's command set, handled by the controller; the service never sends it.
struct PlayNow { static constexpr std::string_view name = "PlayNow"; MediaCore item; };
struct PushSong { static constexpr std::string_view name = "PushSong"; MediaCore item; };
struct SetCrossfade { static constexpr std::string_view name = "SetCrossfade"; Duration duration; };
struct SetFadeIn { static constexpr std::string_view name = "SetFadeIn"; Duration duration; };
struct SetFadeOut { static constexpr std::string_view name = "SetFadeOut"; Duration duration; };
struct SetVolume { static constexpr std::string_view name = "SetVolume"; float volume; };
struct Skip { static constexpr std::string_view name = "Skip"; };
struct Pause { static constexpr std::string_view name = "Pause"; };
struct Play { static constexpr std::string_view name = "Play"; };
struct PlayMsg { static constexpr std::string_view name = "PlayMsg"; MediaCore item; };
struct RestartSong { static constexpr std::string_view name = "RestartSong"; };
struct PreviousSong { static constexpr std::string_view name = "PreviousSong"; };
// Part of the engine's command set, handled by the controller; the service never sends it.
struct GetCurrentSongStart {
    static constexpr std::string_view name = "GetCurrentSongStart";
    StartInstantSender reply;
};
struct SetDuckingVolume {
    static constexpr std::string_view name = "SetDuckingVolume";
    float volume;
};
struct ClearQueue { static constexpr std::string_view name = "ClearQueue"; };
}  // namespace player_controller_msg
// clang-format on
using PlayerControllerMsg = std::variant<
    player_controller_msg::PlayNow, player_controller_msg::PushSong,
    player_controller_msg::SetCrossfade, player_controller_msg::SetFadeIn,
    player_controller_msg::SetFadeOut, player_controller_msg::SetVolume,
    player_controller_msg::Skip, player_controller_msg::Pause, player_controller_msg::Play,
    player_controller_msg::PlayMsg, player_controller_msg::RestartSong,
    player_controller_msg::PreviousSong, player_controller_msg::GetCurrentSongStart,
    player_controller_msg::SetDuckingVolume, player_controller_msg::ClearQueue>;

// Debug form: the variant name, followed by the payload's debug form in parentheses
// ("Skip", "SetVolume(0.5)").
std::string debug(const PlayerControllerMsg& msg);

}  // namespace vellplayer::player_backend
