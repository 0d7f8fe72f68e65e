#pragma once
// What the bus handlers need from the engine. The service serves the engine handle through
// `EnginePort`; the handler tests serve a fake, so that every reply rule (a full command channel,
// a poisoned mirror, a path that is not UTF-8) can be shown without a sound device.
// Every method may be called from several threads at once and none waits for the engine.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <vellplayer/errors/player_error.hpp>
#include <vellplayer/media/media_core.hpp>
#include <vellplayer/time.hpp>

namespace playhost {

using vellplayer::Duration;
using vellplayer::errors::PlayerError;
using vellplayer::errors::QueueError;
using vellplayer::media::MediaCore;

class PlayerPort {
public:
    using Result = std::expected<void, PlayerError>;

    virtual ~PlayerPort() = default;

    // Builds an item from the file at `path` (blocking file work); the error is the builder's
    // display text.
    [[nodiscard]] virtual std::expected<MediaCore, std::string> build_item(
        const std::string& path, std::optional<std::string> title) const = 0;

    [[nodiscard]] virtual Result push_song(MediaCore item) const = 0;
    [[nodiscard]] virtual Result play_msg(MediaCore item) const = 0;
    [[nodiscard]] virtual Result set_volume(float volume) const = 0;
    [[nodiscard]] virtual Result set_ducking_volume(float volume) const = 0;
    [[nodiscard]] virtual Result set_fade_in(Duration d) const = 0;
    [[nodiscard]] virtual Result set_fade_out(Duration d) const = 0;
    [[nodiscard]] virtual Result set_crossfade(Duration d) const = 0;
    [[nodiscard]] virtual Result skip_song() const = 0;
    [[nodiscard]] virtual Result pause() const = 0;
    [[nodiscard]] virtual Result play() const = 0;
    [[nodiscard]] virtual Result restart_song() const = 0;
    [[nodiscard]] virtual Result previous_song() const = 0;
    [[nodiscard]] virtual Result clear_queue() const = 0;

    [[nodiscard]] virtual std::expected<float, PlayerError> get_volume() const = 0;
    [[nodiscard]] virtual std::expected<float, PlayerError> get_ducking_volume() const = 0;
    // The path (bytes) of the current / first waiting item.
    [[nodiscard]] virtual std::expected<std::string, QueueError> get_current_song_path() const = 0;
    [[nodiscard]] virtual std::expected<std::string, QueueError> get_next_song_path() const = 0;
};

}  // namespace playhost
