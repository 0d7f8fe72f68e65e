#pragma once
// A stand-in player object on the private bus: python3-dbusmock serving org.velloran.player with
// the methods the console calls. Each method answers with `code` (Python; `ret` is the reply), by
// default success and fixed status values (calls with an argument of another D-Bus type than
// declared are refused); a test replaces the code of the methods it cares about.

#include <map>
#include <memory>
#include <string>

#include <test_support/dbusmock_peer.hpp>

namespace test_support::player_mock {

struct Method {
    const char* name;
    const char* in_signature;
    const char* out_signature;
    const char* code;
};

inline constexpr Method default_methods[] = {
    {"SetVolume", "d", "", "assert isinstance(args[0], dbus.Double)"},
    {"SkipSong", "", "", ""},
    {"GetCurrentSong", "", "s", "ret = '/opt/media/audio/first.mp3'"},
    {"GetNextSong", "", "s", "ret = '/opt/media/audio/second.mp3'"},
    {"Pause", "", "", ""},
    {"Play", "", "", ""},
    {"RestartSong", "", "", ""},
    {"PreviousSong", "", "", ""},
    {"SetFadeIn", "u", "", "assert isinstance(args[0], dbus.UInt32)"},
    {"SetFadeOut", "u", "", "assert isinstance(args[0], dbus.UInt32)"},
    {"SetCrossFade", "u", "", "assert isinstance(args[0], dbus.UInt32)"},
    {"GetVolume", "", "d", "ret = 0.5"},
    {"GetDuckingVolume", "", "d", "ret = 0.2"},
    {"SetDuckingVolume", "d", "", "assert isinstance(args[0], dbus.Double)"},
    {"PlayMsg", "s", "", "assert isinstance(args[0], dbus.String)"},
};

// Starts the stand-in; `code` replaces the default code of the named methods.
inline std::unique_ptr<test_support::DbusMockPeer> start(
    const std::map<std::string, std::string>& code = {}) {
    auto peer = std::make_unique<test_support::DbusMockPeer>(
        std::vector<std::string>{"org.velloran.player", "/org/velloran/player",
                                 "org.velloran.player"},
        "org.velloran.player", "/org/velloran/player");
    for (const Method& m : default_methods) {
        const auto replaced = code.find(m.name);
        peer->add_method("org.velloran.player", m.name, m.in_signature, m.out_signature,
                         replaced != code.end() ? replaced->second : m.code);
    }
    return peer;
}

}  // namespace test_support::player_mock
