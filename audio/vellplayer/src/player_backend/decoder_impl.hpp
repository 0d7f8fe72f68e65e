#pragma once
// The decoder object that lives on a decoder thread. Decoders 0 and 1 play music and take turns
// at each crossfade; decoder 2 plays messages over the lowered music and never asks for a
// crossfade. A decoder with a current song decodes it frame by frame, shapes each frame's level
// and hands it to the writer; without one it only waits for commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <random>
#include <string_view>

#include "player_backend/decoder.hpp"
#include "player_backend/engine_timings.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::player_backend {

inline constexpr std::string_view decoder_target = "vellplayer::player_backend::decoder";

// Why a decoder's loop ends.
enum class DecoderError {
    ControllerDisconnected,  // the command channel closed, or the controller took no report
    WriterDisconnected,      // the writer's channel closed
    NoSong,                  // a pass ran without a current song
    NoStartTime,             // a song without a start instant
    StartReplyDropped,       // nobody waited for the answer to a start-instant request
};

std::string_view message(DecoderError error) noexcept;

// Reads the monotonic clock; tests hand in a clock they move by hand.
using NowFn = std::function<Instant()>;

class Decoder {
public:
    explicit Decoder(
        DecoderChannels channels, NowFn now = [] { return Clock::now(); });

    // The thread body: announces the decoder, then serves commands and frames until a channel
    // closes or a step fails.
    void run_loop();

    bool is_active() const noexcept { return current_song_.has_value(); }

private:
    // The decoder's tests, the step-by-step engine tests and the decoder's benchmark drive these
    // in place of run_loop, through DecoderTestAccess; the engine itself calls only run_loop and
    // is_active.
    friend struct DecoderTestAccess;

    // Carries out one command of the controller.
    [[nodiscard]] std::expected<void, DecoderError> handle_controller_msg(ControllerDecoderMsg msg);
    // Shapes one frame of the current song: ramp, fades, crossfade point. A frame that begins
    // after the song's length ends the song instead and is not sent: none (the song is over).
    [[nodiscard]] std::expected<std::optional<Frame>, DecoderError> process_frame(Frame frame);
    // Frames of the current song shaped since it started, resumed or restarted: where the song
    // stands on its own time scale.
    std::uint64_t frames_played() const noexcept { return position_.played_frames; }
    bool is_paused() const noexcept { return paused_song_.has_value(); }
    // The title of the song it plays or holds paused, "" without one.
    std::string_view song_title() const noexcept {
        if (current_song_) return current_song_->title;
        return paused_song_ ? std::string_view(paused_song_->title) : std::string_view();
    }
    // Commands waiting in its channel, and the next one taken and carried out.
    std::size_t commands_waiting() const { return controller_rx_.size(); }
    [[nodiscard]] std::expected<void, DecoderError> take_command() {
        return command_step(controller_rx_.try_recv());
    }
    // The next frame of the current song to the writer (or its end), without looking at
    // commands: the step-by-step tests decide when commands are taken.
    [[nodiscard]] std::expected<void, DecoderError> produce_frame() { return frame_step(); }

    // The handler of the controller's commands (decoder_commands.cpp), one call operator per
    // command.
    struct CommandHandler;

    // Frame loop (decoder.cpp).
    // One pass of an active decoder: the next command or the next frame, whichever this pass
    // takes first.
    [[nodiscard]] std::expected<void, DecoderError> get_frame();
    // Applies the fade factor for `elapsed` and `gain` to every sample of `frame`.
    void apply_fade_volume(Frame& frame, Duration elapsed, float gain, Duration duration) const;
    [[nodiscard]] std::expected<void, DecoderError> command_step(
        std::expected<ControllerDecoderMsg, common::RecvError> received);
    [[nodiscard]] std::expected<void, DecoderError> frame_step();
    float calculate_max_volume();
    // Ends a running ramp at its target at once, with its report.
    void finish_ramp();
    // Plays at the level of the request it ramped to or took, and tells the controller.
    void confirm_volume();
    Duration calculate_elapsed() const;
    // Counts a shaped frame into the song's position and into a running skip fade.
    void count_frame(const Frame& frame);
    void crossfade_trigger(Duration elapsed);
    Duration song_duration() const;

    // Commands (decoder_commands.cpp).
    void set_volume(float volume, std::uint32_t request);
    void skip();
    [[nodiscard]] std::expected<void, DecoderError> pause();
    void resume();
    void restart();
    void previous_song();
    void activate_previous();
    // Answers GetCurrentSongStart, kept with that command although the service never sends it.
    [[nodiscard]] std::expected<void, DecoderError> reply_start(StartInstantSender reply);

    // Before the first block of a song is shaped: takes the commands that came while it was read
    // (a slow card can hold a decoder there for seconds), so that the block is shaped at the
    // level the controller asked for meanwhile, and tells the controller the song is heard.
    // False when a command replaced the song: the block is dropped.
    [[nodiscard]] std::expected<bool, DecoderError> first_block();

    // Activation, song end and clean-up (decoder_activation.cpp).
    void activate_decoder();
    void start_play();
    [[nodiscard]] std::expected<void, DecoderError> end_song();
    void cleanup();

    // Waits for room and sends; false when the controller is gone.
    [[nodiscard]] bool deliver_controller(DecoderControllerMsg msg);
    // Sends whose failure ends the thread: the decoder cannot go on without that peer.
    void send_controller(DecoderControllerMsg msg, std::string_view what);
    void send_writer(DecoderWriterMsg msg, std::string_view what);

    Instant now() const { return now_(); }
    // The song's clock starts now at `duration`, `played_frames` already shaped.
    void start_position(std::optional<Duration> duration, std::uint64_t played_frames = 0) {
        position_ = {now(), duration, played_frames};
    }

    Duration fade_in_ = default_fade;
    Duration fade_out_ = default_fade;
    Duration crossfade_ = default_fade;
    // Where the current song stands on its own time scale. A song's start, restart and resume
    // set it as a whole (start_position), its clean-up clears it; a pause ends its clock.
    struct SongPosition {
        // When the song started, resumed or restarted, as the controller's start request reads
        // it.
        std::optional<Instant> start_time;
        std::optional<Duration> duration;  // after a pause: the time that was left
        // Frames the decoder shaped since then (see fade::frames_duration).
        std::uint64_t played_frames = 0;
    };
    SongPosition position_;
    // A skip's progress, in frames the decoder shaped. It outlives a pause and a restart, so the
    // skip's fade goes on from the command.
    std::optional<std::uint64_t> skip_frames_;
    float target_volume_ = 0.0f;  // meaningful only while ramp_start_ is set
    std::optional<Instant> ramp_start_;
    // The controller's volume request the decoder plays at (or ramps to, while ramp_start_ is
    // set); every confirmation names it.
    std::uint32_t volume_request_ = 0;
    // The request it last confirmed: its blocks are shaped at that one's level, and say so.
    std::uint32_t confirmed_request_ = 0;
    // Message decoder: the music's duck requests its message is mixed over (from PlayMsg).
    std::array<std::uint32_t, 2> under_{};
    // When the current song's last block went to the writer (or it started, resumed or was
    // restarted): a decoder silent for longer than its channel to the writer holds is no longer
    // heard there.
    Instant last_block_at_{};
    // Song commands taken (Activate, ActivatePrevious, CleanUp, RestartSong): a crossfade request
    // names the count, so the controller can tell one from before a command it sent.
    std::uint32_t song_epoch_ = 0;
    // The current song's first block has gone to the writer: since it was activated, or since
    // the silence that last cut it off at the writer (silence_limit).
    bool first_block_sent_ = false;
    // The paused song was on its way out (skipped, gone back from, or in its fade-out): it
    // resumes on its own time scale, at the level its fade had reached, and fades on to silence.
    bool resume_fading_out_ = false;
    common::Sender<DecoderControllerMsg> controller_tx_;
    common::Receiver<ControllerDecoderMsg> controller_rx_;
    common::Sender<DecoderWriterMsg> writer_tx_;
    queue::EngineQueueHandle queue_;
    std::optional<MediaCore> current_song_;
    std::optional<MediaCore> paused_song_;
    std::size_t id_;
    float volume_ = initial_volume;
    bool crossfade_sent_ = false;
    bool going_previous_ = false;

    NowFn now_;
    std::minstd_rand coin_;
    // A command that came in while the last frame was decoded goes first in the next pass.
    bool command_waited_ = false;
};

}  // namespace vellplayer::player_backend
