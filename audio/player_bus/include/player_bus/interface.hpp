#pragma once
// The player object's bus contract: where the service serves it and every method with its
// argument name and signatures. The service dispatches and introspects from this table, the
// console's client calls by it and the tests' stand-in player serves it, so a method is declared
// here once.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace player_bus {

// Each text of the contract is a whole string literal, so its data() is NUL-terminated and goes
// to sd-bus as it is (checked at the end of this file).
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

// One row per method, in the order of Method, which is the order the introspection data lists
// them in.
inline constexpr MethodInfo methods[] = {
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
};

// The names of the service's own error replies, under the interface's name: a client tells by
// them why a command was refused. The messages that go with them are the service's.
namespace error {
inline constexpr std::string_view controller_disconnected =
    "org.velloran.player.Error.ControllerDisconnected";
inline constexpr std::string_view message_buffer_full =
    "org.velloran.player.Error.MessageBufferFull";
inline constexpr std::string_view poisoned_mutex = "org.velloran.player.Error.PoisonedMutex";
inline constexpr std::string_view media_core = "org.velloran.player.Error.MediaCore";
inline constexpr std::string_view all[] = {controller_disconnected, message_buffer_full,
                                           poisoned_mutex, media_core};
}  // namespace error

// The row of a member name: exact match, letter case included.
constexpr std::optional<MethodInfo> find_method(std::string_view member) {
    for (const MethodInfo& m : methods) {
        if (m.name == member) return m;
    }
    return std::nullopt;
}

// The row of a method, for callers that know the method when they are compiled.
consteval const MethodInfo& method_info(Method method) {
    return methods[std::to_underlying(method)];
}

namespace detail {

constexpr bool ends_in_nul(std::string_view text) { return text.data()[text.size()] == '\0'; }

constexpr bool rows_are_sound() {
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        const MethodInfo& m = methods[i];
        // method_info indexes the table by the enum's value.
        if (std::to_underlying(m.method) != static_cast<int>(i)) return false;
        if (m.name.empty() || m.in_name.empty() != m.in_type.empty()) return false;
        if (!ends_in_nul(m.name) || !ends_in_nul(m.in_type) || !ends_in_nul(m.out_type))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (methods[j].name == m.name) return false;
        }
    }
    for (const std::string_view name : error::all) {
        if (!ends_in_nul(name)) return false;
    }
    return ends_in_nul(bus_name) && ends_in_nul(object_path) && ends_in_nul(interface_name);
}

}  // namespace detail

static_assert(detail::rows_are_sound(),
              "each row in the place of its Method, named once, an argument name exactly with an "
              "argument type, every text NUL-terminated");

}  // namespace player_bus
