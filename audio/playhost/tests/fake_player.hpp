#pragma once
// A stand-in engine for the handler and bus tests: records every call, answers as configured.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "player_port.hpp"

namespace playhost::testing {

namespace command = vellplayer::player_backend::player_controller_msg;

class FakePlayer final : public PlayerPort {
public:
    // Configuration, set before the calls.
    std::optional<PlayerError::Kind> refuse_commands;  // every command answers this
    std::optional<PlayerError::Kind> refuse_reads;     // both volume reads answer this
    std::optional<std::string> build_error;            // build_item answers this text
    std::expected<std::string, QueueError> current = std::unexpected(QueueError::NoCurrentSong);
    std::expected<std::string, QueueError> next = std::unexpected(QueueError::NoNextSong);
    float volume = 1.0F;
    float ducking_volume = 0.2F;
    // While set, build_item waits until release_builds(): every build, or only the build of
    // `hold_only` when that is set.
    std::atomic<bool> hold_builds{false};
    std::optional<std::string> hold_only;

    // The next `n` commands find the engine's command channel full: MessageBufferFull, with the
    // command handed back as the engine hands it back. May be set while calls run.
    void fill_channel_for(int n) {
        std::lock_guard lk(m_);
        full_for_ = n;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lk(m_);
        return calls_;
    }
    // Waits up to 5 s until at least `n` calls were made.
    bool wait_for_calls(std::size_t n) const {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
    }
    void release_builds() {
        std::lock_guard lk(m_);
        hold_builds = false;
        cv_.notify_all();
    }

    std::expected<MediaCore, std::string> build_item(
        const std::string& path, std::optional<std::string> title) const override {
        std::unique_lock lk(m_);
        calls_.push_back(fmt::format("build({}, {})", path, title.value_or("-")));
        cv_.notify_all();
        cv_.wait(lk, [&] { return !hold_builds.load() || (hold_only && *hold_only != path); });
        if (build_error) return std::unexpected(*build_error);
        MediaCore item;
        item.title = title.value_or("tag of " + path);
        return item;
    }
    Result push_song(MediaCore item) const override {
        std::string call = "push_song(" + item.title + ")";
        return record(std::move(call), command::PushSong{std::move(item)});
    }
    Result play_msg(MediaCore item) const override {
        std::string call = "play_msg(" + item.title + ")";
        return record(std::move(call), command::PlayMsg{std::move(item)});
    }
    Result set_volume(float v) const override { return record(fmt::format("set_volume({})", v)); }
    Result set_ducking_volume(float v) const override {
        return record(fmt::format("set_ducking_volume({})", v));
    }
    Result set_fade_in(Duration d) const override {
        return record(fmt::format("set_fade_in({}ns)", d.count()));
    }
    Result set_fade_out(Duration d) const override {
        return record(fmt::format("set_fade_out({}ns)", d.count()));
    }
    Result set_crossfade(Duration d) const override {
        return record(fmt::format("set_crossfade({}ns)", d.count()));
    }
    Result skip_song() const override { return record("skip_song"); }
    Result pause() const override { return record("pause"); }
    Result play() const override { return record("play"); }
    Result restart_song() const override { return record("restart_song"); }
    Result previous_song() const override { return record("previous_song"); }
    Result clear_queue() const override { return record("clear_queue"); }
    std::expected<float, PlayerError> get_volume() const override { return read(volume); }
    std::expected<float, PlayerError> get_ducking_volume() const override {
        return read(ducking_volume);
    }
    std::expected<std::string, QueueError> get_current_song_path() const override {
        return current;
    }
    std::expected<std::string, QueueError> get_next_song_path() const override { return next; }

private:
    using Command = vellplayer::player_backend::PlayerControllerMsg;
    Result record(std::string call, std::optional<Command> sent = std::nullopt) const {
        std::lock_guard lk(m_);
        calls_.push_back(std::move(call));
        cv_.notify_all();
        if (full_for_ > 0) {
            --full_for_;
            return std::unexpected(
                PlayerError{PlayerError::Kind::MessageBufferFull, std::move(sent)});
        }
        if (refuse_commands) return std::unexpected(PlayerError{*refuse_commands, std::move(sent)});
        return {};
    }
    std::expected<float, PlayerError> read(float value) const {
        if (refuse_reads) return std::unexpected(PlayerError{*refuse_reads, std::nullopt});
        return value;
    }

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    mutable std::vector<std::string> calls_;  // guarded by m_
    mutable int full_for_ = 0;                // guarded by m_
};

}  // namespace playhost::testing
