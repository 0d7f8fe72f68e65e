#pragma once
// What a line typed on the Music Player page asks for. Pure: no bus, no terminal, no journal.

#include <string>
#include <string_view>
#include <variant>

#include <common/log.hpp>

namespace velloran_cli {

enum class PlayerCall {
    Pause,
    Play,
    RestartSong,
    Mute,
    SkipSong,
    PreviousSong,
    DeployMessage,
    SetVolume,
    SetDuckingVolume,
    SetFadeIn,
    SetFadeOut,
    SetCrossFade,
};

// "e": clear the screen and go back to the top level.
struct LeavePage {};
// "r": nothing sent or recorded; redraw after the pause.
struct RefreshPage {};
// Refused before a command could be chosen: the Warning record, then the page again at once.
struct RefusedInput {
    std::string warning;
};
// Taken but nothing to send (out of range, ramp, threshold): one record, redraw after the pause.
struct NotedCommand {
    common::log::Level level;
    std::string record;
};
// A player call: the Info record on success, the prefix and the error's text on failure, then
// redraw after the pause.
struct SendCommand {
    PlayerCall call;
    float value;  // volume, or length in seconds; unused by the calls without a value
    std::string info;
    std::string failure_prefix;
};

using MusicInput = std::variant<LeavePage, RefreshPage, RefusedInput, NotedCommand, SendCommand>;

// Reads one raw line (its line end included, as it was typed).
MusicInput read_music_input(std::string_view raw_line);

}  // namespace velloran_cli
