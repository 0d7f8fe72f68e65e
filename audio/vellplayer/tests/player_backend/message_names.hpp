#pragma once
// The tests' short form of an engine message: its variant name, without the payload that the
// debug form adds.

#include <string_view>
#include <type_traits>
#include <variant>

#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {

// The variant name of a message ("Activate", "SongEnded").
template <typename... Messages>
std::string_view message_name(const std::variant<Messages...>& msg) {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::name; }, msg);
}

}  // namespace vellplayer::player_backend
