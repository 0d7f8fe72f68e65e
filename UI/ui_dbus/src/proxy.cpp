#include "ui_dbus/proxy.hpp"

#include <cerrno>
#include <string_view>

#include <common/sdbus_call.hpp>
#include <common/text.hpp>
#include <fmt/format.h>

namespace ui_dbus::proxy {

namespace {

using common::sdbus::MessagePtr;

constexpr const char* destination = "org.velloran.player";
constexpr const char* object_path = "/org/velloran/player";
constexpr const char* interface = "org.velloran.player";

// One method call, waiting for its reply as long as the connection lasts: a command answered late
// still counts. `types` and `args` form the body as sd-bus appends it. A reply whose body is not
// exactly `expected` is refused with a text that says so, before it is read.
template <typename... Args>
std::expected<MessagePtr, BusError> call(sd_bus* bus, const char* member, std::string_view expected,
                                         const char* types, Args... args) {
    auto reply = common::sdbus::call_without_time_limit(bus, destination, object_path, interface,
                                                        member, types, args...);
    if (!reply) return reply;
    const char* signature = sd_bus_message_get_signature(reply->get(), 1);
    const std::string_view received = signature ? signature : "";
    if (received == expected) return reply;
    BusError error;
    error.errno_value = EBADMSG;
    error.message = fmt::format("Invalid reply '{}' to call {}(), expecting '{}'", received, member,
                                expected);
    return std::unexpected(std::move(error));
}

std::expected<void, BusError> call_void(sd_bus* bus, const char* member) {
    auto reply = call(bus, member, "", nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

template <typename T>
std::expected<void, BusError> call_with(sd_bus* bus, const char* member, const char* type, T arg) {
    auto reply = call(bus, member, "", type, arg);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<std::string, BusError> call_string(sd_bus* bus, const char* member) {
    auto reply = call(bus, member, "s", nullptr);
    if (!reply) return std::unexpected(reply.error());
    const char* text = nullptr;
    const int r = sd_bus_message_read(reply->get(), "s", &text);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return std::string(text);
}

std::expected<double, BusError> call_double(sd_bus* bus, const char* member) {
    auto reply = call(bus, member, "d", nullptr);
    if (!reply) return std::unexpected(reply.error());
    double value = 0.0;
    const int r = sd_bus_message_read(reply->get(), "d", &value);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return value;
}

}  // namespace

std::expected<PlayerProxyBlocking, BusError> PlayerProxyBlocking::create(sd_bus& bus) {
    // The names are fixed and valid, so there is nothing to refuse here; the check stays to catch
    // a broken build of the constants.
    if (sd_bus_object_path_is_valid(object_path) == 0 ||
        sd_bus_interface_name_is_valid(interface) == 0 ||
        sd_bus_service_name_is_valid(destination) == 0) {
        return std::unexpected(BusError::from_errno(-EINVAL));
    }
    return PlayerProxyBlocking(bus);
}

std::expected<void, BusError> PlayerProxyBlocking::set_volume(double volume) const {
    return call_with(bus_, "SetVolume", "d", volume);
}
std::expected<void, BusError> PlayerProxyBlocking::skip_song() const {
    return call_void(bus_, "SkipSong");
}
std::expected<std::string, BusError> PlayerProxyBlocking::get_current_song() const {
    return call_string(bus_, "GetCurrentSong");
}
std::expected<std::string, BusError> PlayerProxyBlocking::get_next_song() const {
    return call_string(bus_, "GetNextSong");
}
std::expected<void, BusError> PlayerProxyBlocking::pause() const {
    return call_void(bus_, "Pause");
}
std::expected<void, BusError> PlayerProxyBlocking::play() const { return call_void(bus_, "Play"); }
std::expected<void, BusError> PlayerProxyBlocking::restart_song() const {
    return call_void(bus_, "RestartSong");
}
std::expected<void, BusError> PlayerProxyBlocking::previous_song() const {
    return call_void(bus_, "PreviousSong");
}
std::expected<void, BusError> PlayerProxyBlocking::set_fade_in(std::uint32_t fade_in) const {
    return call_with(bus_, "SetFadeIn", "u", fade_in);
}
std::expected<void, BusError> PlayerProxyBlocking::set_fade_out(std::uint32_t fade_out) const {
    return call_with(bus_, "SetFadeOut", "u", fade_out);
}
std::expected<void, BusError> PlayerProxyBlocking::set_cross_fade(std::uint32_t cross_fade) const {
    return call_with(bus_, "SetCrossFade", "u", cross_fade);
}
std::expected<double, BusError> PlayerProxyBlocking::get_volume() const {
    return call_double(bus_, "GetVolume");
}
std::expected<double, BusError> PlayerProxyBlocking::get_ducking_volume() const {
    return call_double(bus_, "GetDuckingVolume");
}
std::expected<void, BusError> PlayerProxyBlocking::set_ducking_volume(double volume) const {
    return call_with(bus_, "SetDuckingVolume", "d", volume);
}
std::expected<void, BusError> PlayerProxyBlocking::play_msg(const std::string& path) const {
    // A path that the bus cannot carry (not UTF-8, or holding a Unicode noncharacter) goes out
    // as "", as the player sends such paths.
    return call_with(bus_, "PlayMsg", "s", std::string(common::bus_text(path)).c_str());
}

}  // namespace ui_dbus::proxy
