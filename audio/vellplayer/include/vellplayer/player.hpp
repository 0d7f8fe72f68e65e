#pragma once
// VellPlayer: the engine handle. Creating it starts the engine's tasks; its commands never wait
// (a full or closed command channel comes back as an error carrying the command), and its reads
// answer from the mirror state kept by the queue handler, never from the controller.
// All methods may be called from several threads at once.

#include <expected>
#include <memory>
#include <optional>

#include "vellplayer/errors/player_error.hpp"
#include "vellplayer/media/media_core.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer {

namespace detail {
struct PlayerShared;
struct PlayerFactory;
}  // namespace detail

class VellPlayer {
public:
    // Starts the controller and the queue handler and waits for the controller's start-up
    // confirmation; nothing when the controller ended first.
    [[nodiscard]] static std::optional<VellPlayer> create();

    VellPlayer(VellPlayer&&) noexcept;
    VellPlayer& operator=(VellPlayer&&) noexcept;
    ~VellPlayer();

    using Result = std::expected<void, errors::PlayerError>;
    [[nodiscard]] Result push_song(media::MediaCore item) const;
    [[nodiscard]] Result set_volume(float volume) const;
    [[nodiscard]] Result set_fade_in(Duration d) const;
    [[nodiscard]] Result set_fade_out(Duration d) const;
    [[nodiscard]] Result set_crossfade(Duration d) const;
    [[nodiscard]] Result skip_song() const;
    [[nodiscard]] Result pause() const;
    [[nodiscard]] Result play() const;
    [[nodiscard]] Result play_msg(media::MediaCore item) const;
    [[nodiscard]] Result restart_song() const;
    [[nodiscard]] Result previous_song() const;
    [[nodiscard]] Result set_ducking_volume(float volume) const;
    [[nodiscard]] Result clear_queue() const;

    [[nodiscard]] std::expected<float, errors::PlayerError> get_volume() const;
    [[nodiscard]] std::expected<float, errors::PlayerError> get_ducking_volume() const;
    [[nodiscard]] std::expected<media::MediaCore, errors::QueueError> get_current_song() const;
    [[nodiscard]] std::expected<media::MediaCore, errors::QueueError> get_next_song() const;

private:
    friend struct detail::PlayerFactory;
    explicit VellPlayer(std::unique_ptr<detail::PlayerShared> shared);
    std::unique_ptr<detail::PlayerShared> shared_;
};

}  // namespace vellplayer
