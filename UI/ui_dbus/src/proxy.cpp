#include "ui_dbus/proxy.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <common/sdbus_call.hpp>
#include <common/text.hpp>
#include <fmt/format.h>
#include <player_bus/interface.hpp>

namespace ui_dbus::proxy {

namespace {

using common::sdbus::MessagePtr;
using player_bus::Method;

// The D-Bus type that sd-bus appends for an argument of type T.
template <typename T>
constexpr std::string_view bus_type = "";
template <>
constexpr std::string_view bus_type<double> = "d";
template <>
constexpr std::string_view bus_type<std::uint32_t> = "u";
template <>
constexpr std::string_view bus_type<const char*> = "s";

// The body that the arguments of a call make.
template <typename... Args>
constexpr std::string_view body_type() {
    if constexpr (sizeof...(Args) == 0) {
        return "";
    } else {
        static_assert(sizeof...(Args) == 1, "every player method takes at most one argument");
        return bus_type<Args...>;
    }
}

// One call of `method`, waiting for its reply as long as the connection lasts: a command answered
// late still counts. The arguments must make the body the method declares, which the build checks.
// A reply whose body is not exactly the declared one is refused with a text that says so, before
// it is read.
template <Method method, typename... Args>
std::expected<MessagePtr, BusError> call(sd_bus* bus, Args... args) {
    constexpr const player_bus::MethodInfo& info = player_bus::method_info(method);
    static_assert(body_type<Args...>() == info.in_type, "arguments of another type than declared");
    const char* types = info.in_type.empty() ? nullptr : info.in_type.data();
    auto reply = common::sdbus::call_without_time_limit(
        bus, player_bus::bus_name.data(), player_bus::object_path.data(),
        player_bus::interface_name.data(), info.name.data(), types, args...);
    if (!reply) return reply;
    const char* signature = sd_bus_message_get_signature(reply->get(), 1);
    const std::string_view received = signature ? signature : "";
    if (received == info.out_type) return reply;
    BusError error;
    error.errno_value = EBADMSG;
    error.message = fmt::format("Invalid reply '{}' to call {}(), expecting '{}'", received,
                                info.name, info.out_type);
    return std::unexpected(std::move(error));
}

// A call of a method that answers with an empty body.
template <Method method, typename... Args>
std::expected<void, BusError> command(sd_bus* bus, Args... args) {
    static_assert(player_bus::method_info(method).out_type.empty());
    auto reply = call<method>(bus, args...);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

template <Method method>
std::expected<std::string, BusError> call_string(sd_bus* bus) {
    static_assert(player_bus::method_info(method).out_type == "s");
    auto reply = call<method>(bus);
    if (!reply) return std::unexpected(reply.error());
    const char* text = nullptr;
    const int r = sd_bus_message_read(reply->get(), "s", &text);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return std::string(text);
}

template <Method method>
std::expected<double, BusError> call_double(sd_bus* bus) {
    static_assert(player_bus::method_info(method).out_type == "d");
    auto reply = call<method>(bus);
    if (!reply) return std::unexpected(reply.error());
    double value = 0.0;
    const int r = sd_bus_message_read(reply->get(), "d", &value);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return value;
}

}  // namespace

std::expected<void, BusError> PlayerProxyBlocking::set_volume(double volume) const {
    return command<Method::SetVolume>(bus_, volume);
}
std::expected<void, BusError> PlayerProxyBlocking::skip_song() const {
    return command<Method::SkipSong>(bus_);
}
std::expected<std::string, BusError> PlayerProxyBlocking::get_current_song() const {
    return call_string<Method::GetCurrentSong>(bus_);
}
std::expected<std::string, BusError> PlayerProxyBlocking::get_next_song() const {
    return call_string<Method::GetNextSong>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::pause() const {
    return command<Method::Pause>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::play() const {
    return command<Method::Play>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::restart_song() const {
    return command<Method::RestartSong>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::previous_song() const {
    return command<Method::PreviousSong>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::set_fade_in(std::uint32_t fade_in) const {
    return command<Method::SetFadeIn>(bus_, fade_in);
}
std::expected<void, BusError> PlayerProxyBlocking::set_fade_out(std::uint32_t fade_out) const {
    return command<Method::SetFadeOut>(bus_, fade_out);
}
std::expected<void, BusError> PlayerProxyBlocking::set_cross_fade(std::uint32_t cross_fade) const {
    return command<Method::SetCrossFade>(bus_, cross_fade);
}
std::expected<double, BusError> PlayerProxyBlocking::get_volume() const {
    return call_double<Method::GetVolume>(bus_);
}
std::expected<double, BusError> PlayerProxyBlocking::get_ducking_volume() const {
    return call_double<Method::GetDuckingVolume>(bus_);
}
std::expected<void, BusError> PlayerProxyBlocking::set_ducking_volume(double volume) const {
    return command<Method::SetDuckingVolume>(bus_, volume);
}
std::expected<void, BusError> PlayerProxyBlocking::play_msg(const std::string& path) const {
    // A path that the bus cannot carry (not UTF-8, or holding a Unicode noncharacter) goes out
    // as "", as the player sends such paths.
    return command<Method::PlayMsg>(bus_, std::string(common::bus_text(path)).c_str());
}

}  // namespace ui_dbus::proxy
