#include "handlers.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <common/log.hpp>
#include <common/panic.hpp>
#include <common/text.hpp>
#include <fmt/format.h>

#include "bus_volume.hpp"

namespace playhost {

namespace {

constexpr std::string_view target = "playhost";

using Result = PlayerPort::Result;

// The pauses between tries of a command that found the engine's command channel full: longer
// ones make an engine that has stopped taking commands cost fewer wake-ups until the deadline.
constexpr auto first_retry_pause = std::chrono::milliseconds(1);
constexpr auto longest_retry_pause = std::chrono::milliseconds(16);

// A command: on success its DEBUG record and an empty return; a refusal is only answered.
Reply command(const Result& result, const std::string& record) {
    if (!result) return player_error_reply(result.error());
    common::log::debug(target, "{}", record);
    return EmptyReply{};
}

Reply volume_read(const std::expected<float, PlayerError>& value) {
    if (!value) return player_error_reply(value.error());
    return static_cast<double>(*value);
}

// An item's path as the bus sends it: "" for no item, and for a path that the bus cannot carry
// (not UTF-8, or holding a Unicode noncharacter, which sd-bus refuses to send).
Reply song_read(const std::expected<std::string, QueueError>& path, std::string_view record) {
    if (!path) return std::string();
    std::string text(common::bus_text(*path));
    common::log::debug(target, "{}{}", record, text);
    return text;
}

BuildOutcome build_message(const PlayerPort& player, const std::string& path) {
    // Every message is titled "TestMsg", whatever its tag says: the title shows in the log and the
    // reads, and tools that watch them know a message by it. Not a leftover of a test.
    auto item = player.build_item(path, std::string("TestMsg"));
    if (!item) {
        common::log::error(target, "Could not build MediaCore for message at: {} - {}",
                           common::lossy_utf8(path), item.error());
        return build_error_reply(std::move(item.error()));
    }
    return BuiltItem{Method::PlayMsg, path, std::move(*item)};
}

// The item of a refused PushSong or PlayMsg, which the engine hands back inside its error.
std::optional<MediaCore> item_handed_back(PlayerError& error) {
    if (!error.command) return std::nullopt;
    return std::visit(
        [](auto& command) -> std::optional<MediaCore> {
            if constexpr (requires { command.item; }) {
                return std::move(command.item);
            } else {
                return std::nullopt;
            }
        },
        *error.command);
}

// Offers the item's command until the engine takes it, refuses it for another reason than a full
// channel, or the deadline passes.
Result offer_until(const PlayerPort& player, Method method, MediaCore item,
                   common::Clock::time_point deadline) {
    for (unsigned tries = 0;; ++tries) {
        Result sent = method == Method::PlayMsg ? player.play_msg(std::move(item))
                                                : player.push_song(std::move(item));
        if (sent || sent.error().kind != PlayerError::Kind::MessageBufferFull) return sent;
        const auto now = common::Clock::now();
        if (now >= deadline) return sent;
        std::optional<MediaCore> back = item_handed_back(sent.error());
        if (!back) return sent;
        item = std::move(*back);
        std::this_thread::sleep_for(std::min(retry_pause(tries), deadline - now));
    }
}

// SetVolume and SetDuckingVolume: a volume the engine can play, then the command and its record.
Reply volume_command(const PlayerPort& player, Method method, double requested) {
    const auto volume = volume_from_bus(requested);
    if (!volume) return invalid_volume_reply(requested, volume.error());
    const bool ducking = method == Method::SetDuckingVolume;
    return command(ducking ? player.set_ducking_volume(*volume) : player.set_volume(*volume),
                   (ducking ? "Ducking volume set to " : "Volume set to ") +
                       common::float_text(*volume) + " from dbus");
}

Duration whole_seconds(std::uint32_t n) { return std::chrono::seconds(n); }

}  // namespace

common::Clock::duration retry_pause(unsigned tries) {
    // Doubling stops at the cap: however many tries a long wait makes, nothing overflows.
    auto pause = std::chrono::duration_cast<common::Clock::duration>(first_retry_pause);
    for (unsigned i = 0; i < tries && pause < longest_retry_pause; ++i) pause *= 2;
    return std::min<common::Clock::duration>(pause, longest_retry_pause);
}

std::expected<MediaCore, std::string> build_song(const PlayerPort& player,
                                                 const std::string& path) {
    auto item = player.build_item(path, std::nullopt);
    if (!item) {
        common::log::warn(target, "Could not build media core at path: {} - {}",
                          common::lossy_utf8(path), item.error());
    }
    return item;
}

BuildOutcome build_call_item(const PlayerPort& player, Method method, const std::string& path) {
    if (method == Method::PlayMsg) return build_message(player, path);
    auto item = build_song(player, path);
    if (!item) return build_error_reply(std::move(item.error()));
    return BuiltItem{Method::PushSong, path, std::move(*item)};
}

Reply push_built_item(const PlayerPort& player, BuiltItem built,
                      common::Clock::time_point deadline) {
    if (built.method == Method::PlayMsg) {
        common::log::trace(target, "Built MediaCore for message at: {}",
                           common::lossy_utf8(built.path));
        return command(offer_until(player, built.method, std::move(built.item), deadline),
                       "Msg played from dbus");
    }
    return command(offer_until(player, built.method, std::move(built.item), deadline),
                   "Song pushed from dbus");
}

Reply handle_call(const PlayerPort& player, Method method, Argument argument) {
    switch (method) {
        case Method::SetVolume: return volume_command(player, method, std::get<double>(argument));
        case Method::SkipSong: return command(player.skip_song(), "Song skipped from dbus");
        case Method::GetCurrentSong:
            return song_read(player.get_current_song_path(), "Current song for dbus: ");
        case Method::GetNextSong:
            return song_read(player.get_next_song_path(), "Next song for dbus: ");
        case Method::Pause: return command(player.pause(), "Paused from dbus");
        case Method::Play: return command(player.play(), "Resumed from dbus");
        case Method::RestartSong: return command(player.restart_song(), "Song restarted from dbus");
        case Method::PreviousSong:
            return command(player.previous_song(), "Previous song from dbus");
        case Method::ClearQueue: return command(player.clear_queue(), "Queue cleared from dbus");
        case Method::SetFadeIn: {
            const auto n = std::get<std::uint32_t>(argument);
            return command(player.set_fade_in(whole_seconds(n)),
                           "Fade in set to " + std::to_string(n) + " from dbus");
        }
        case Method::SetFadeOut: {
            const auto n = std::get<std::uint32_t>(argument);
            return command(player.set_fade_out(whole_seconds(n)),
                           "Fade out set to " + std::to_string(n) + " from dbus");
        }
        case Method::SetCrossFade: {
            const auto n = std::get<std::uint32_t>(argument);
            return command(player.set_crossfade(whole_seconds(n)),
                           "Cross fade set to " + std::to_string(n) + " from dbus");
        }
        case Method::GetVolume:
            common::log::trace(target, "Getting volume for dbus");
            return volume_read(player.get_volume());
        case Method::GetDuckingVolume:
            common::log::trace(target, "Getting ducking volume for dbus");
            return volume_read(player.get_ducking_volume());
        case Method::SetDuckingVolume:
            return volume_command(player, method, std::get<double>(argument));
        case Method::PushSong:
        case Method::PlayMsg: break;
    }
    common::panic(fmt::format("{} builds an item on a worker; it has no answer at once",
                              player_bus::methods[std::to_underlying(method)].name));
}

}  // namespace playhost
