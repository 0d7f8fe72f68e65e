#pragma once
// The console's blocking client of the player service. Every function opens its own system-bus
// connection, makes one call and closes the connection again, so nothing survives a restart of the
// service and the functions may run on several threads at once. Errors carry the bus library's
// text (an error reply's name and message, or the local failure); nothing is logged or retried.

#include <chrono>
#include <expected>
#include <string>

#include <common/sdbus.hpp>

namespace ui_dbus {

using Error = common::sdbus::BusError;

// Volumes are widened to doubles on the bus; replies are rounded to the nearest float.
[[nodiscard]] std::expected<void, Error> set_volume(float volume);
[[nodiscard]] std::expected<void, Error> skip_song();
// An empty text means the player has no such song; it is a success.
[[nodiscard]] std::expected<std::string, Error> get_current_song();
[[nodiscard]] std::expected<std::string, Error> get_next_song();
[[nodiscard]] std::expected<void, Error> pause();
[[nodiscard]] std::expected<void, Error> play();
[[nodiscard]] std::expected<void, Error> restart_song();
[[nodiscard]] std::expected<void, Error> previous_song();
// Lengths go out as their whole seconds (fraction dropped), cut to 32 bits.
[[nodiscard]] std::expected<void, Error> set_fade_in(std::chrono::nanoseconds fade_in);
[[nodiscard]] std::expected<void, Error> set_fade_out(std::chrono::nanoseconds fade_out);
[[nodiscard]] std::expected<void, Error> set_cross_fade(std::chrono::nanoseconds cross_fade);
[[nodiscard]] std::expected<float, Error> get_volume();
[[nodiscard]] std::expected<float, Error> get_ducking_volume();
[[nodiscard]] std::expected<void, Error> set_ducking_volume(float volume);
[[nodiscard]] std::expected<void, Error> play_msg(const std::string& path);

// The whole seconds of a length as they are sent.
[[nodiscard]] std::uint32_t whole_seconds(std::chrono::nanoseconds length) noexcept;

}  // namespace ui_dbus
