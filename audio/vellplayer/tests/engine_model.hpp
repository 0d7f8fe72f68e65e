#pragma once
// The engine's threads as steps on one thread: the real controller handlers, decoders and writer,
// wired by real channels that no thread reads, moved one step at a time by a scheduler that
// chooses which thread goes next. Across channels the order is free; each channel stays in order.
// Time is a virtual clock that moves by one block each time the writer writes one, and a decoder
// is late when the writer passes before it has sent its block.
//
// The channels between the threads hold a few messages only, so that they fill: a thread whose
// send would find no room cannot take its step (it waits), and the controller, which waits for
// room towards a decoder or the writer by taking that task's events, has a step that does just
// that. A state where no thread can move while something is in flight is a wait cycle.
//
// Each song plays a tone of its own, and what is heard is judged by the level of that tone in the
// blocks the writer hands the device. Every step is checked against the invariants the threads
// keep (docs/architecture.md), each one whenever what it compares has nothing in flight.
//
// By concern: the tone songs and their levels (engine_model_media), the commands and the threads'
// steps (engine_model_scheduler), the state's fields, hash and description (engine_model_state),
// the invariants (engine_model_invariants) and the orders a scenario is run in
// (engine_model_exploration).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "player_backend/alsa_writer.hpp"
#include "player_backend/controller_state.hpp"
#include "player_backend/decoder_impl.hpp"
#include "queue.hpp"

namespace vellplayer::testing {

// One step of one thread.
struct Step {
    enum class Kind {
        ControllerTakes,        // the controller handles the next message of a branch
        ControllerTakesEvents,  // waiting for room towards a task, it takes that task's events
        DecoderCommand,
        DecoderFrame,
        WriterPass,
    };
    // The controller's inputs, as this model numbers them: the player's commands, the writer's
    // reports and each decoder's events (decoder i is first_decoder + i). A task the controller
    // waits for is numbered as its input.
    static constexpr std::size_t player = 0, writer = 1, first_decoder = 2, inputs = 5;

    Kind kind;
    // The controller's input or the task it waits for, or the decoder.
    std::size_t index;

    std::string name() const;
};

// A command of the player, by name: "Skip", "Pause", "Play", "Previous", "Clear", "Restart",
// "Push X" (a song X of `seconds`), "Msg X" (a message X of `seconds`), "Volume v",
// "Duck v" (the ducking volume), "FadeIn s", "FadeOut s", "Crossfade s"; and "Stall i" for the
// model itself: decoder i sends no block for `seconds` of sound (a slow card). `after` seconds of
// sound pass before it is given.
struct Command {
    std::string text;
    double seconds = 3.0;
    double after = 0.0;
};

// The invariants the model evaluates (their texts are in Coverage::text's report).
enum class Invariant {
    WriterRunsWithAPart,
    WriterPartFollowsDecoder,
    ControllerKnowsDecoders,
    VolumeAsked,
    PausedWithCurrentDecoder,
    ReadsNamePlayingAndNext,
    ReadsNameAfterSkipped,
    NeverIdleWithSongs,
    SongsOverlapOnlyInCrossfade,
    MessageOverDuckedMusic,
    LeavingSongNeverLouder,
    SongEndsQuiet,
    MessageOnTime,
};
inline constexpr std::size_t invariant_count = 13;

// The channels whose fullest the coverage records (their names are in its report).
enum class ChannelKind { Blocks, Commands, DecoderEvents, Wakes, WriterReports };
inline constexpr std::size_t channel_kind_count = 5;

// How often each invariant was evaluated, and the fullest each kind of channel was.
struct Coverage {
    // The distinct states reached, by their hashes (every field of the controller, the decoders
    // and the writer, the engine queue and the reads, and every message in flight), each with
    // the invariants evaluated in it, a bit each. (One look-up a step: a set of hashes per
    // invariant took a dozen, most of the model's time after judging the blocks.)
    std::unordered_map<std::size_t, std::uint16_t> states;
    std::array<std::optional<std::size_t>, channel_kind_count> fullest;

    void merge(const Coverage& other);
    std::string text() const;
};

class EngineModel {
public:
    // Messages each channel between the engine's threads holds. The engine's channels hold ten;
    // with three, a few commands, blocks or reports in a row fill one, so waiting for room is a
    // state the exploration reaches. A decoder's events keep the engine's ten: a song's first
    // block may carry the events of every command that waited for it.
    static constexpr std::size_t capacity = 3;
    static constexpr std::size_t event_capacity = player_backend::channel_capacity;

    // Fades in seconds; the message decoder plays without fades, as after the engine's start-up.
    EngineModel(double fade_in, double fade_out, double crossfade);
    ~EngineModel();
    EngineModel(const EngineModel&) = delete;
    EngineModel& operator=(const EngineModel&) = delete;

    // Offers a command to the controller's channel, as the engine handle does.
    void give(const Command& command);
    // The steps the threads can take now, the default scheduler's choice first.
    std::vector<Step> enabled() const;
    // Takes the step; what goes wrong in it (the writer waiting for room), or nothing.
    std::optional<std::string> take(const Step& step);
    // What breaks an invariant now, or nothing. Counts the invariants it evaluates.
    std::optional<std::string> violation();

    double seconds() const;
    bool quiet() const;  // no command or event in flight
    // Runs the default scheduler until `done` holds (true) or `seconds` of sound have passed, no
    // step is possible, or an invariant breaks (false, with `why`).
    bool run_until(const std::function<bool()>& done, double seconds, std::string& why);

    // What the test judges by.
    const player_backend::ControllerData& controller() const { return data_; }
    const player_backend::Decoder& decoder(std::size_t i) const { return *decoders_[i]; }
    const queue::MediaQueue& reads() const { return mirror_; }
    // The level of song or message `title` in the last block the writer handed the device, as a
    // share of the song's own level (0 when the writer wrote nothing in its last pass).
    double heard(const std::string& title) const;
    bool player_paused() const;
    bool heard_music() const;  // a song's tone in the last block
    // A Pause was taken while the music played, and no Play since.
    bool pause_held() const { return pause_held_; }
    bool playing() const;  // the controller plays one song, neither paused nor crossfading
    bool paused() const;   // the controller holds the music paused
    std::size_t commands_waiting() const;  // commands the controller has not taken
    std::size_t sounding_songs() const;    // music decoders that play (not paused)
    // Seconds of sound the songs still queued and playing take at most.
    double queued_seconds() const;
    // The threads' states in one line, for a failure's report.
    std::string describe() const;
    Coverage& coverage() { return coverage_; }

private:
    // The last block the writer handed the device, and each title's level in it once asked.
    struct Watch {
        media::Frame block;
        mutable std::map<std::string, double> levels;
        std::size_t written = 0;  // blocks written so far
        std::size_t checked = 0;  // blocks judged so far
    };

    std::optional<std::string> writer_pass();
    void drain_queue_updates();
    bool controller_quiet_with(std::size_t i) const;
    bool quiet_for_writer(std::size_t i) const;
    bool stalled(std::size_t i) const;
    bool writer_sounds() const;
    std::optional<std::string> check_invariants();
    void evaluate(Invariant invariant) {
        evaluated_ |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(invariant));
    }
    void fill(ChannelKind kind, std::size_t messages);
    std::optional<std::string> check_heard();
    std::optional<std::string> late_message();
    std::optional<std::string> song_cut_off();
    std::size_t state_hash() const;
    // Calls `visit(name, value)` (or `visit(name, index, value)`) for every field of the state,
    // in one order: what the state's hash mixes and the failure report shows.
    template <typename Visit>
    void each_field(Visit& visit) const;

    std::shared_ptr<Instant> clock_;
    Instant start_;
    player_backend::ControllerData data_;
    std::optional<player_backend::ControllerComm> comm_;
    std::optional<common::Sender<player_backend::PlayerControllerMsg>> player_tx_;
    std::optional<common::Receiver<player_backend::ControllerQueueMsg>> queue_rx_;
    std::vector<std::unique_ptr<player_backend::Decoder>> decoders_;
    std::optional<player_backend::AlsaWriter> writer_;
    queue::MediaQueue mirror_;
    std::shared_ptr<Watch> watch_;
    std::array<double, 3> stalled_until_{};
    // When the music's volume last began to change (a new volume, a message asked).
    double last_level_change_ = -100.0;
    // Each music decoder's leaving song and its lowest level since it was told to leave.
    std::array<std::optional<std::pair<std::string, double>>, 2> leaving_level_;
    // Each music decoder's song and its level in the last block the writer mixed of it.
    std::array<std::optional<std::pair<std::string, double>>, 2> last_heard_;
    // The commands given and not yet taken, in order; the messages asked and not yet heard.
    std::deque<Command> given_;
    struct AskedMessage {
        std::string title;
        double seconds, asked;
        bool taken;  // by the controller
    };
    std::deque<AskedMessage> messages_;
    std::string message_on_decoder_;    // the message the controller handed over, while it plays
    double message_free_at_ = 0.0;      // when the message decoder was last free again
    std::optional<double> fair_since_;  // the default scheduler runs since then
    bool pause_held_ = false;
    // How long two songs have been heard together, and the longest a crossfade lasts.
    double overlap_ = 0.0;
    double longest_overlap_;
    Coverage coverage_;
    std::size_t state_ = 0;        // the present state's hash
    std::uint16_t evaluated_ = 0;  // the invariants evaluated in it so far, a bit each
    // The volume and ducking volume of the commands the controller took, and the level the music
    // was ducked to while the controller holds it ducked: what each decoder must play at.
    float volume_asked_ = 1.0f;
    float duck_asked_ = 0.0f;
    std::optional<float> ducked_to_;
};

// The orders one scenario is run in: its commands given after `lead_in` seconds of sound (each
// after its own `after`), then every order of the next `window` steps (each run replays the
// choices made so far from a new engine), then the default scheduler to the end and the closing
// checks.
struct OrderScenario {
    const char* name;
    double fade_in, fade_out, crossfade;
    std::vector<Command> songs;  // pushed at the start
    double lead_in;
    std::vector<Command> commands;
    std::size_t window;
};

inline void PrintTo(const OrderScenario& s, std::ostream* out) { *out << s.name; }

struct Exploration {
    std::size_t orders = 0;
    // Every order of the window was run: the exploration ended before its cap of orders.
    bool exhausted = false;
    Coverage coverage;
    std::optional<std::string> failure;  // the first failing order, with its steps and why
};

// Every order of the window, up to `max_orders` (`exhausted` says whether they were all run); with
// `random_orders` > 0, that many seeded random orders of every step of the run instead.
Exploration explore(const OrderScenario& scenario, std::size_t max_orders,
                    std::size_t random_orders = 0, unsigned seed = 1);

}  // namespace vellplayer::testing
