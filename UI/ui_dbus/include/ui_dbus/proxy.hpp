#pragma once
// The blocking proxy of the player object on one bus connection. It reads no property and
// subscribes to no signal: the player object has neither.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <common/sdbus.hpp>

namespace ui_dbus::proxy {

using common::sdbus::BusError;

class PlayerProxyBlocking {
public:
    // Binds the proxy to `bus`, which must outlive it. Sends nothing on the bus.
    explicit PlayerProxyBlocking(sd_bus& bus) noexcept : bus_(&bus) {}

    // Each method makes exactly one call and waits for its reply with no time limit, as long as
    // the connection lasts. A reply of another type than the method declares is an error.
    [[nodiscard]] std::expected<void, BusError> set_volume(double volume) const;
    [[nodiscard]] std::expected<void, BusError> skip_song() const;
    [[nodiscard]] std::expected<std::string, BusError> get_current_song() const;
    [[nodiscard]] std::expected<std::string, BusError> get_next_song() const;
    [[nodiscard]] std::expected<void, BusError> pause() const;
    [[nodiscard]] std::expected<void, BusError> play() const;
    [[nodiscard]] std::expected<void, BusError> restart_song() const;
    [[nodiscard]] std::expected<void, BusError> previous_song() const;
    [[nodiscard]] std::expected<void, BusError> set_fade_in(std::uint32_t fade_in) const;
    [[nodiscard]] std::expected<void, BusError> set_fade_out(std::uint32_t fade_out) const;
    [[nodiscard]] std::expected<void, BusError> set_cross_fade(std::uint32_t cross_fade) const;
    [[nodiscard]] std::expected<double, BusError> get_volume() const;
    [[nodiscard]] std::expected<double, BusError> get_ducking_volume() const;
    [[nodiscard]] std::expected<void, BusError> set_ducking_volume(double volume) const;
    [[nodiscard]] std::expected<void, BusError> play_msg(const std::string& path) const;

private:
    sd_bus* bus_;  // shared with the caller, who owns the connection
};

}  // namespace ui_dbus::proxy
