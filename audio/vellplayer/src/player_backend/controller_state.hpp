#pragma once
// The controller's two records (its channel ends and task handles, and its playback state) and
// the pieces of its task: start-up handshake, loop and the three message handlers. Everything here
// runs on the controller thread only; the records belong to it and need no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "player_backend/decoder.hpp"
#include "player_backend/messages.hpp"
#include "queue.hpp"

namespace vellplayer::player_backend {

inline constexpr std::string_view controller_target = "vellplayer::player_backend::controller";

enum class PlayerState : std::uint8_t { Paused = 0, Playing = 1, Idle = 2, Crossfading = 3 };

// Why a music decoder's song is on its way out before its time: a skip, or a previous-song step.
enum class Leaving : std::uint8_t { No, Skip, Previous };

// The controller's playback state. Nothing here is a copy of another field: the player's state is
// derived from what the decoders were told and have reported (`state()`), and the duck from each
// music decoder's answer to the volume request it was sent (`duck_confirmed()`).
struct ControllerData {
    std::size_t current_decoder = 0;                // 0 or 1: the current music decoder
    float volume = initial_volume;                  // master volume: the level the music returns to
    float ducking_volume = initial_ducking_volume;  // music volume while a message plays
    queue::EngineQueueHandle queue;                 // shared with the three decoders
    // Messages asked for and not yet handed to the message decoder, oldest first: the first
    // waits until the duck is confirmed, the others until the one before has ended.
    std::deque<MediaCore> pending_messages;
    // Whether each music decoder holds a song (playing, paused, or just told to start one), as
    // far as the controller has told it and heard back: a decoder that holds a song is never sent
    // Activate, and the writer is woken when nothing else keeps it reading.
    std::array<bool, 2> holds_song{};
    // Each music decoder's song has sent its first block to the writer (it is heard; the
    // decoder's Sounding event says so, the writer's DecoderTimedOut takes it back). A decoder
    // that holds a song but has sounded nothing yet (a slow card) takes the ducked level before
    // its first block, so the duck does not wait for it.
    std::array<bool, 2> heard{};
    // The current decoder was sent a Pause and no Play since: the player is paused, also when the
    // song ended before the decoder took the pause (then Play starts the song that follows it,
    // as `after_pause` says).
    bool pause_sent = false;
    Leaving after_pause = Leaving::No;
    // A crossfade asked for while the other music decoder still held its song: the next song
    // starts as soon as a music decoder is free, so that no song is lost.
    bool crossfade_waiting = false;
    // The message decoder was given a message and has not reported its end yet.
    bool message_playing = false;
    // Each music decoder's song was told to skip or go back, and fades out towards its end: the
    // reads already name the song after it, and a further skip or previous-song command for it
    // changes nothing.
    std::array<Leaving, 2> leaving{};
    // Each music decoder's song was overtaken: the song after it, shorter than the crossfade,
    // asked for its own successor while this one still faded out. The reads have moved past it
    // to the song heard, as for a skipped song, until it ends.
    std::array<bool, 2> overtaken{};
    // The decoder whose crossfade point asked for the song that waits for a free decoder.
    std::size_t waiting_from = 0;
    // The current decoder's crossfade request was set aside: it left the decoder before a pause
    // or a restart that the controller had already sent. The decoder asks again (resumed, or at
    // the restarted song's own crossfade point); if its song ends first, the next song follows
    // that end.
    bool crossfade_deferred = false;
    // Song commands (Activate, ActivatePrevious, CleanUp, RestartSong) sent to each music
    // decoder; its crossfade request carries how many it had taken, so a request from before one
    // of them is stale.
    std::array<std::uint32_t, 2> song_epoch{};
    // Volume requests: the number of the last one sent, and per music decoder the request last
    // sent to it and the one it last confirmed. `ducked`: the music was sent the ducking level
    // and not yet its way back.
    std::uint32_t volume_requests = 0;
    std::array<std::uint32_t, 2> volume_sent{};
    std::array<std::uint32_t, 2> volume_confirmed{};
    bool ducked = false;
    // The writer reported that it fell asleep (it starts so) and no Wake went to it since.
    bool writer_asleep = true;

    // Initial values and a new, empty engine queue.
    static ControllerData create();

    std::size_t other_decoder() const { return 1 - current_decoder; }
    bool current_holds_song() const { return holds_song[current_decoder]; }
    bool current_leaving() const {
        return current_holds_song() && leaving[current_decoder] != Leaving::No;
    }
    // Paused while a Pause is in effect; otherwise idle without a song on the current decoder,
    // crossfading while both music decoders hold songs, else playing.
    PlayerState state() const {
        if (pause_sent) return PlayerState::Paused;
        if (!current_holds_song()) return PlayerState::Idle;
        return holds_song[other_decoder()] ? PlayerState::Crossfading : PlayerState::Playing;
    }
    // Whether music decoder i's song is heard: it holds one and has sent a block. A song told to
    // pause counts until its decoder takes the pause: a Play may follow at once, and until then
    // the decoder shapes blocks at its running ramp's level.
    bool music_heard(std::size_t i) const { return holds_song[i] && heard[i]; }
    // The duck holds once every music decoder that is heard plays at the ducking level: it has
    // confirmed the ducking request it was sent. A silent decoder took the level at once, or
    // takes it before its first block; a paused one takes it at once, and a decoder taking a
    // pause ends its ramp at the level asked for (so the paused song resumes there).
    bool duck_confirmed() const {
        if (!ducked) return false;
        for (std::size_t i = 0; i < 2; ++i) {
            if (music_heard(i) && volume_confirmed[i] != volume_sent[i]) return false;
        }
        return true;
    }
    // Whether a decoder is sending the writer blocks (or is about to), so the writer must run.
    bool writer_needed() const {
        return message_playing || holds_song[other_decoder()] ||
               (holds_song[current_decoder] && !pause_sent);
    }
};

// The controller's channel ends and task handles. Every channel to or from the writer and the
// decoders has exactly one sending end, so a closed event channel means that its task ended.
struct ControllerComm {
    common::Sender<ControllerQueueMsg> queue_tx;
    common::Receiver<PlayerControllerMsg> player_rx;
    common::Sender<ControllerPlayerMsg> player_tx;
    common::Sender<ControllerWriterMsg> writer_tx;
    common::Receiver<WriterControllerMsg> writer_rx;
    common::JoinHandle writer_task;  // kept, never awaited
    std::array<common::Receiver<DecoderControllerMsg>, 3> decoder_rx;
    std::array<common::Sender<ControllerDecoderMsg>, 3> decoder_tx;
    std::array<common::JoinHandle, 3> decoder_tasks;  // index = decoder, kept, never awaited
    // Events taken off a decoder's or the writer's channel while the controller waited for room
    // in its own channel to that task (a task blocked sending its events stops reading commands,
    // so both would wait for good). The loop handles them, oldest first, before anything newer
    // from the same task.
    std::array<std::deque<DecoderControllerMsg>, 3> decoder_held;
    std::deque<WriterControllerMsg> writer_held;

    bool holds_events() const {
        return !writer_held.empty() || !decoder_held[0].empty() || !decoder_held[1].empty() ||
               !decoder_held[2].empty();
    }

    // Creates the writer's and the decoders' channels, opens the sound device (in the writer's
    // constructor, on this thread) and starts the writer task and the three decoder tasks.
    static ControllerComm create(common::Sender<ControllerQueueMsg> queue_tx,
                                 common::Receiver<PlayerControllerMsg> player_rx,
                                 common::Sender<ControllerPlayerMsg> player_tx,
                                 queue::EngineQueueHandle queue);
};

// The controller task from the moment its records exist: start-up handshake, then the loop until
// a channel closes. Both records are dropped before it returns.
void run_controller_tasks(ControllerComm comm, ControllerData data);

// The handshake: the writer's and then decoders 0, 1, 2's start-up messages, the volumes to the
// queue handler, the confirmation to the player, the message decoder's fades set to zero.
// False when a channel closed on the way (the controller then ends).
[[nodiscard]] bool controller_start_up(ControllerComm& comm, ControllerData& data);

// Waits on the five receivers, one message per pass from a random start branch, and hands each
// message to its handler; returns when one of them reports a closed channel.
void controller_loop(ControllerComm comm, ControllerData data);

void handle_writer_msg(WriterControllerMsg msg, ControllerComm& comm, ControllerData& data);
void handle_player_msg(PlayerControllerMsg msg, ControllerComm& comm, ControllerData& data);
void handle_decoder_msg(DecoderControllerMsg msg, ControllerComm& comm, ControllerData& data,
                        std::size_t index);

// Sends shared by the handlers. A send to a decoder whose failure only ends the current command
// logs "Failed to send <what> message to decoder i: <error>" and gives false.
[[nodiscard]] bool send_to_decoder(ControllerComm& comm, std::size_t index,
                                   ControllerDecoderMsg msg, std::string_view what);
// The sends the controller cannot live without: a failure ends the controller task (a panic),
// which closes all its channels and so stops the engine.
void send_to_decoder_or_panic(ControllerComm& comm, std::size_t index, ControllerDecoderMsg msg);
void send_to_queue_handler(ControllerComm& comm, ControllerQueueMsg msg);
// The same without the panic: false when the queue handler is gone.
[[nodiscard]] bool send_queue_update(ControllerComm& comm, ControllerQueueMsg msg);
// Wake to the writer, once for each report that it fell asleep (it starts asleep); a failure
// logs "Failed to send wake message to writer: <error>" and gives false.
[[nodiscard]] bool wake_writer(ControllerComm& comm, ControllerData& data);
// Makes music decoder `on` current and tells it to take the song that follows one that ended or
// reached its crossfade point: ActivatePrevious after a previous-song step, otherwise Activate.
// The decoder then holds a song until it reports its end or an empty queue. False when the
// Activate could not be sent.
[[nodiscard]] bool follow_song(ControllerComm& comm, ControllerData& data, Leaving after,
                               std::size_t on);
// Sends the queue handler what the reads show: the engine queue as the decoders play it (never a
// copy kept in step by commands), with a leaving song already past.
void publish_reads(ControllerComm& comm, const ControllerData& data);
// Starts the next song of the queue on the current music decoder while idle (or, after a pause
// that outlived its song, the song that follows it): Activate goes to the decoder, then Wake to
// the writer.
void start_from_idle(ControllerComm& comm, ControllerData& data, Leaving after = Leaving::No);
// Sends music decoder i a volume request; the duck counts only the answer to the latest one.
void send_volume(ControllerComm& comm, ControllerData& data, std::size_t i, float volume);
// Hands the oldest waiting message to the message decoder once nothing plays and the duck holds.
void start_message_if_ducked(ControllerComm& comm, ControllerData& data);

}  // namespace vellplayer::player_backend
