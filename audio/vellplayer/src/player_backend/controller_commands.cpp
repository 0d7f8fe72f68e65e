// The controller's handling of the player's commands. A failed send to a decoder or the writer
// ends only the command at hand (its later steps are skipped); the sends that the mirror and the
// duck depend on end the controller.

#include <utility>
#include <variant>

#include <common/log.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend {

namespace {

// Sends the same duration setting to both music decoders; the message decoder keeps its fades of
// zero.
template <typename DecoderMsg>
void send_to_music_decoders(ControllerComm& comm, Duration d, std::string_view what) {
    if (!send_to_decoder(comm, 0, DecoderMsg{d}, what)) return;
    (void)send_to_decoder(comm, 1, DecoderMsg{d}, what);
}

struct PlayerCommandHandler {
    ControllerComm& comm;
    ControllerData& data;

    std::size_t cur() const { return data.current_decoder; }

    // A decoder told to forget its song, or to take one, holds none, or one.
    bool clean_up(std::size_t i) {
        if (!send_to_decoder(comm, i, decoder_cmd::CleanUp{}, "clean up")) return false;
        if (i != message_decoder) {
            ++data.song_epoch[i];
            data.holds_song[i] = false;
            data.heard[i] = false;
            data.leaving[i] = Leaving::No;
            data.overtaken[i] = false;
            if (i == cur()) data.pause_sent = false;
        }
        return true;
    }

    void operator()(player_cmd::PlayNow& msg) {
        common::log::info(controller_target, "Received play now message from player to play: {}",
                          msg.item.title);
        data.queue->with_lock([&](queue::MediaQueue& q) { q.play_next(std::move(msg.item)); });
        publish_reads(comm, data);
        switch (data.state()) {
            case PlayerState::Paused:
                common::log::trace(controller_target,
                                   "Player is paused - cleaning decoder and starting playback");
                if (!clean_up(cur())) return;
                (void)follow_song(comm, data, Leaving::No, cur());
                return;
            case PlayerState::Playing:
                common::log::trace(
                    controller_target,
                    "Player is playing - skipping current song and starting playback");
                (void)send_to_decoder(comm, cur(), decoder_cmd::Skip{}, "skip");
                return;
            case PlayerState::Idle:
                common::log::trace(controller_target, "Player is idle - starting playback");
                (void)follow_song(comm, data, Leaving::No, cur());
                return;
            case PlayerState::Crossfading:
                common::log::trace(
                    controller_target,
                    "Player is crossfading - cleaning up one decoder and skipping the other");
                if (!clean_up(data.other_decoder())) return;
                (void)send_to_decoder(comm, cur(), decoder_cmd::Skip{}, "skip");
                return;
        }
    }

    void operator()(player_cmd::PushSong& msg) {
        common::log::info(controller_target, "Received push song message from player to play: {}",
                          msg.item.title);
        data.queue->with_lock([&](queue::MediaQueue& q) { q.add_song(std::move(msg.item)); });
        publish_reads(comm, data);
        if (data.state() != PlayerState::Idle) return;
        start_from_idle(comm, data);
    }

    void operator()(const player_cmd::SetCrossfade& msg) {
        common::log::info(controller_target, "Received set crossfade message from player");
        send_to_music_decoders<decoder_cmd::SetCrossfade>(comm, msg.duration, "set crossfade");
    }

    void operator()(const player_cmd::SetFadeIn& msg) {
        common::log::info(controller_target, "Received set fade in message from player");
        send_to_music_decoders<decoder_cmd::SetFadeIn>(comm, msg.duration, "set fade in");
    }

    void operator()(const player_cmd::SetFadeOut& msg) {
        common::log::info(controller_target, "Received set fade out message from player");
        send_to_music_decoders<decoder_cmd::SetFadeOut>(comm, msg.duration, "set fade out");
    }

    void operator()(const player_cmd::SetVolume& msg) {
        common::log::info(controller_target, "Received set volume message from player");
        data.volume = msg.volume;
        for (std::size_t i = 0; i < 3; ++i) {
            // Under a message the music stays ducked: the new volume is the level it comes back
            // to afterwards.
            const bool music = i != message_decoder;
            if (music && data.ducked) continue;
            const std::uint32_t request = music ? ++data.volume_requests : 0;
            if (!send_to_decoder(comm, i, decoder_cmd::SetVolume{msg.volume, request},
                                 "set volume")) {
                return;
            }
            if (music) data.volume_sent[i] = request;
        }
        send_to_queue_handler(comm, mirror_msg::SetVolume{msg.volume});
    }

    void operator()(const player_cmd::Skip&) { step("skip", decoder_cmd::Skip{}, Leaving::Skip); }

    // Skip and previous-song: the current song fades out towards the next song, or the one
    // before. Ignored while paused or crossfading, and for a song already leaving.
    void step(std::string_view what, ControllerDecoderMsg msg, Leaving leaving) {
        common::log::info(controller_target, "Received {} message from player", what);
        switch (data.state()) {
            case PlayerState::Paused:
                common::log::debug(controller_target,
                                   "Received {} message from player while paused - Ignoring", what);
                return;
            case PlayerState::Crossfading:
                common::log::debug(controller_target,
                                   "Received {} message from player while crossfading - Ignoring",
                                   what);
                return;
            case PlayerState::Playing:
            case PlayerState::Idle:
                if (data.current_leaving()) {
                    common::log::debug(
                        controller_target,
                        "Received {} message from player while the song ends - Ignoring", what);
                    return;
                }
                if (!send_to_decoder(comm, cur(), std::move(msg), what)) return;
                // A current music decoder that holds no song ignores the step (a previous-song
                // answers PreviousIgnored), so the mirror must not move and no song end may be
                // counted as this step's: a stale flag would swallow the next song's start and
                // end, or turn the next crossfade into a replay of the history.
                if (!data.current_holds_song()) return;
                data.leaving[cur()] = leaving;
                publish_reads(comm, data);
                return;
        }
    }

    void operator()(const player_cmd::Pause&) {
        if (data.state() != PlayerState::Playing) {
            common::log::warn(controller_target,
                              "Received pause message from player while not playing");
            return;
        }
        common::log::info(controller_target, "Pausing Player");
        if (!send_to_decoder(comm, cur(), decoder_cmd::Pause{}, "pause")) return;
        data.pause_sent = true;
        data.after_pause = Leaving::No;
    }

    void operator()(const player_cmd::Play&) {
        if (data.state() != PlayerState::Paused) {
            common::log::warn(controller_target,
                              "Received play message from player while not paused");
            return;
        }
        common::log::info(controller_target, "Resuming Player");
        if (!data.current_holds_song()) {
            // The song ended before its decoder took the pause: the song that would have
            // followed it starts now.
            data.pause_sent = false;
            start_from_idle(comm, data, data.after_pause);
            return;
        }
        if (!wake_writer(comm, data)) return;
        if (!send_to_decoder(comm, cur(), decoder_cmd::Play{}, "play")) return;
        data.pause_sent = false;
    }

    // Messages play one after another, each once, in the order asked. The first one ducks the
    // music; the later ones wait in line and find it still ducked.
    void operator()(player_cmd::PlayMsg& msg) {
        common::log::info(controller_target, "Received play message from player to play: {}",
                          msg.item.title);
        data.pending_messages.push_back(std::move(msg.item));
        if (data.message_playing || data.pending_messages.size() > 1) return;
        if (!data.ducked) {
            data.ducked = true;
            send_volume(comm, data, 0, data.ducking_volume);
            send_volume(comm, data, 1, data.ducking_volume);
        }
        // With no music heard the duck holds at once.
        start_message_if_ducked(comm, data);
    }

    void operator()(const player_cmd::RestartSong&) {
        common::log::info(controller_target, "Received restart song message from player");
        if (data.state() != PlayerState::Playing) return;
        if (!send_to_decoder(comm, cur(), decoder_cmd::RestartSong{}, "restart song")) return;
        ++data.song_epoch[cur()];
    }

    void operator()(const player_cmd::PreviousSong&) {
        step("previous song", decoder_cmd::PreviousSong{}, Leaving::Previous);
    }

    void operator()(player_cmd::GetCurrentSongStart& msg) {
        common::log::info(controller_target,
                          "Received get current song start time message from player");
        send_to_decoder_or_panic(comm, cur(),
                                 decoder_cmd::GetCurrentSongStart{std::move(msg.reply)});
    }

    void operator()(const player_cmd::SetDuckingVolume& msg) {
        common::log::info(controller_target, "Received set ducking volume message from player");
        data.ducking_volume = msg.volume;
        send_to_queue_handler(comm, mirror_msg::SetDuckingVolume{msg.volume});
    }

    void operator()(const player_cmd::ClearQueue&) {
        common::log::info(controller_target, "Received clear queue message from player");
        data.queue->with_lock([](queue::MediaQueue& q) { q.clear(); });
        publish_reads(comm, data);
    }
};

}  // namespace

void handle_player_msg(PlayerControllerMsg msg, ControllerComm& comm, ControllerData& data) {
    std::visit(PlayerCommandHandler{comm, data}, msg);
}

}  // namespace vellplayer::player_backend
