/*
 * Forwards each port operation to the engine handle it holds, one call per method. Only build_item
 * and the two song-path reads, defined in the source file, reshape the engine's results before
 * returning them.
 */
#pragma once
// The player port over the real engine handle, which it owns for the life of the service.

#include <vellplayer/player.hpp>

#include "player_port.hpp"

namespace playhost {

class EnginePort final : public PlayerPort {
public:
    // Takes the handle by value and moves it in, so this port holds the engine handle from here
    // on.
    explicit EnginePort(vellplayer::VellPlayer player) : player_(std::move(player)) {}

    std::expected<MediaCore, std::string> build_item(
        const std::string& path, std::optional<std::string> title) const override;
    // The item is moved on to the engine. When the engine refuses a push or play, it hands the
    // item back inside the error's command, where the handlers take it back to try again.
    Result push_song(MediaCore item) const override { return player_.push_song(std::move(item)); }
    Result play_msg(MediaCore item) const override { return player_.play_msg(std::move(item)); }
    // The volume arrives already checked and narrowed by volume_from_bus in the handlers; nothing
    // is checked here.
    Result set_volume(float v) const override { return player_.set_volume(v); }
    Result set_ducking_volume(float v) const override { return player_.set_ducking_volume(v); }
    Result set_fade_in(Duration d) const override { return player_.set_fade_in(d); }
    Result set_fade_out(Duration d) const override { return player_.set_fade_out(d); }
    Result set_crossfade(Duration d) const override { return player_.set_crossfade(d); }
    Result skip_song() const override { return player_.skip_song(); }
    Result pause() const override { return player_.pause(); }
    Result play() const override { return player_.play(); }
    Result restart_song() const override { return player_.restart_song(); }
    Result previous_song() const override { return player_.previous_song(); }
    Result clear_queue() const override { return player_.clear_queue(); }
    std::expected<float, PlayerError> get_volume() const override { return player_.get_volume(); }
    std::expected<float, PlayerError> get_ducking_volume() const override {
        return player_.get_ducking_volume();
    }
    std::expected<std::string, QueueError> get_current_song_path() const override;
    std::expected<std::string, QueueError> get_next_song_path() const override;

private:
    // Every port method is const and calls through this member, so the handle's calls must work on
    // a const object.
    vellplayer::VellPlayer player_;
};

}  // namespace playhost
