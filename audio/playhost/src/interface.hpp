#pragma once
// The player's bus identity and its seventeen methods, in the order the introspection data lists
// them. Dispatch, introspection and the handlers all read this one table.

#include <array>
#include <optional>
#include <string_view>

namespace playhost {

inline constexpr std::string_view bus_name = "org.velloran.player";
inline constexpr std::string_view object_path = "/org/velloran/player";
inline constexpr std::string_view interface_name = "org.velloran.player";

enum class Method {
    SetVolume,
    PushSong,
    SkipSong,
    GetCurrentSong,
    GetNextSong,
    Pause,
    Play,
    RestartSong,
    PreviousSong,
    ClearQueue,
    SetFadeIn,
    SetFadeOut,
    SetCrossFade,
    GetVolume,
    GetDuckingVolume,
    SetDuckingVolume,
    PlayMsg,
};

struct MethodInfo {
    Method method;
    std::string_view name;
    std::string_view in_name;   // empty: no input argument
    std::string_view in_type;   // D-Bus signature of the one input argument, or empty
    std::string_view out_type;  // D-Bus signature of the reply, or empty
};

inline constexpr std::array<MethodInfo, 17> methods{{
    {Method::SetVolume, "SetVolume", "volume", "d", ""},
    {Method::PushSong, "PushSong", "song", "s", ""},
    {Method::SkipSong, "SkipSong", "", "", ""},
    {Method::GetCurrentSong, "GetCurrentSong", "", "", "s"},
    {Method::GetNextSong, "GetNextSong", "", "", "s"},
    {Method::Pause, "Pause", "", "", ""},
    {Method::Play, "Play", "", "", ""},
    {Method::RestartSong, "RestartSong", "", "", ""},
    {Method::PreviousSong, "PreviousSong", "", "", ""},
    {Method::ClearQueue, "ClearQueue", "", "", ""},
    {Method::SetFadeIn, "SetFadeIn", "fade_in", "u", ""},
    {Method::SetFadeOut, "SetFadeOut", "fade_out", "u", ""},
    {Method::SetCrossFade, "SetCrossFade", "cross_fade", "u", ""},
    {Method::GetVolume, "GetVolume", "", "", "d"},
    {Method::GetDuckingVolume, "GetDuckingVolume", "", "", "d"},
    {Method::SetDuckingVolume, "SetDuckingVolume", "volume", "d", ""},
    {Method::PlayMsg, "PlayMsg", "path", "s", ""},
}};

// Exact match, letter case included.
constexpr std::optional<MethodInfo> find_method(std::string_view member) {
    for (const MethodInfo& m : methods) {
        if (m.name == member) return m;
    }
    return std::nullopt;
}

// The two methods that build a media item first: blocking file work, kept off the bus thread.
constexpr bool builds_item(Method m) { return m == Method::PushSong || m == Method::PlayMsg; }

}  // namespace playhost
