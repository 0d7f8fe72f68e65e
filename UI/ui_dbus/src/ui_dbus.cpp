/*
 * Builds the console's free functions on PlayerProxyBlocking. with_player opens one system-bus
 * connection per call, hands a proxy on it to a lambda and returns the lambda's result; a failed
 * open comes back as an error in that same result type. Arguments are converted before they go
 * out: floats are widened to double and lengths become whole seconds. Doubles in replies are
 * narrowed to float after they come back.
 */
#include "ui_dbus/ui_dbus.hpp"

#include <type_traits>
#include <utility>

#include "ui_dbus/proxy.hpp"

namespace ui_dbus {

namespace {

using proxy::PlayerProxyBlocking;

// Opens a connection, builds the proxy on it, makes the one call and closes the connection again
// (also on every error path): the player service may have restarted since the last call.
template <typename Call>
auto with_player(Call&& call) -> decltype(call(std::declval<const PlayerProxyBlocking&>())) {
    // Both returns must have the lambda's result type. The connection error converts into it
    // because every proxy method reports the same BusError.
    auto bus = common::sdbus::open_system_bus();
    if (!bus) return std::unexpected(bus.error());
    // The proxy is a temporary that lives until the call returns. bus goes out of scope only after
    // that, so the proxy's pointer stays valid for the whole call.
    return call(PlayerProxyBlocking(**bus));
}

}  // namespace

// duration_cast truncates toward zero, so 2999999999 ns gives 2 and 900 ms gives 0. Passing
// through 64 unsigned bits keeps the low 32 bits of the count: 2^32 + 7 seconds gives 7, and -1500
// ms becomes -1 s, which gives 4294967295.
std::uint32_t whole_seconds(std::chrono::nanoseconds length) noexcept {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

std::expected<void, Error> set_volume(float volume) {
    // The lambdas capture by reference, which holds because with_player calls them before it
    // returns. Widening to double is exact, so -0.0f still goes out as -0.0.
    return with_player(
        [&](const PlayerProxyBlocking& p) { return p.set_volume(static_cast<double>(volume)); });
}
std::expected<void, Error> skip_song() {
    return with_player([](const PlayerProxyBlocking& p) { return p.skip_song(); });
}
std::expected<std::string, Error> get_current_song() {
    return with_player([](const PlayerProxyBlocking& p) { return p.get_current_song(); });
}
std::expected<std::string, Error> get_next_song() {
    return with_player([](const PlayerProxyBlocking& p) { return p.get_next_song(); });
}
std::expected<void, Error> pause() {
    return with_player([](const PlayerProxyBlocking& p) { return p.pause(); });
}
std::expected<void, Error> play() {
    return with_player([](const PlayerProxyBlocking& p) { return p.play(); });
}
std::expected<void, Error> restart_song() {
    return with_player([](const PlayerProxyBlocking& p) { return p.restart_song(); });
}
std::expected<void, Error> previous_song() {
    return with_player([](const PlayerProxyBlocking& p) { return p.previous_song(); });
}
std::expected<void, Error> set_fade_in(std::chrono::nanoseconds fade_in) {
    return with_player(
        [&](const PlayerProxyBlocking& p) { return p.set_fade_in(whole_seconds(fade_in)); });
}
std::expected<void, Error> set_fade_out(std::chrono::nanoseconds fade_out) {
    return with_player(
        [&](const PlayerProxyBlocking& p) { return p.set_fade_out(whole_seconds(fade_out)); });
}
std::expected<void, Error> set_cross_fade(std::chrono::nanoseconds cross_fade) {
    return with_player(
        [&](const PlayerProxyBlocking& p) { return p.set_cross_fade(whole_seconds(cross_fade)); });
}
std::expected<float, Error> get_volume() {
    auto volume = with_player([](const PlayerProxyBlocking& p) { return p.get_volume(); });
    // An error is passed on unchanged; only a value is narrowed to float.
    if (!volume) return std::unexpected(volume.error());
    return static_cast<float>(*volume);
}
std::expected<float, Error> get_ducking_volume() {
    auto volume = with_player([](const PlayerProxyBlocking& p) { return p.get_ducking_volume(); });
    if (!volume) return std::unexpected(volume.error());
    return static_cast<float>(*volume);
}
std::expected<void, Error> set_ducking_volume(float volume) {
    return with_player([&](const PlayerProxyBlocking& p) {
        return p.set_ducking_volume(static_cast<double>(volume));
    });
}
std::expected<void, Error> play_msg(const std::string& path) {
    return with_player([&](const PlayerProxyBlocking& p) { return p.play_msg(path); });
}

}  // namespace ui_dbus
