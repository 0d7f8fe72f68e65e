#pragma once
// The engine's threads as steps on one thread: the real controller handlers, decoders and writer,
// wired by real channels that no thread reads, moved one step at a time by a scheduler that
// chooses which thread goes next. Across channels the order is free; each channel stays in order.
// Time is a virtual clock that moves by one block each time the writer writes one, and a decoder
// is late when the writer passes before it has sent its block.
//
// Every step is checked against the invariants the threads keep (docs/architecture.md): no
// thread waits on a peer that waits on it, the writer runs exactly while a decoder's part is
// active, the controller's state and the reads agree with the decoders once nothing is in flight.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "player_backend/alsa_writer.hpp"
#include "player_backend/controller_state.hpp"
#include "player_backend/decoder_impl.hpp"
#include "queue.hpp"

namespace vellplayer::testing {

// One step of one thread.
struct Step {
    enum class Kind { ControllerTakes, DecoderCommand, DecoderFrame, WriterPass };
    Kind kind;
    std::size_t index;  // the controller's branch (player, writer, decoder 0..2), or the decoder

    std::string name() const;
};

// A command of the player, by name: "Skip", "Pause", "Play", "Previous", "Clear", "Push X"
// (a song X of `seconds`), "Msg X" (a message X of half a second).
struct Command {
    std::string text;
    double seconds = 3.0;
};

class EngineModel {
public:
    // Fades in seconds; the message decoder plays without fades, as after the engine's start-up.
    EngineModel(double fade_in, double fade_out, double crossfade);

    // Offers a command to the controller's channel, as the engine handle does.
    void give(const Command& command);
    // The steps the threads can take now, the default scheduler's choice first.
    std::vector<Step> enabled() const;
    void take(const Step& step);
    // What breaks an invariant now, or nothing.
    std::optional<std::string> violation() const;

    double seconds() const;
    bool quiet() const;  // no command or event in flight
    // Runs the default scheduler until `done` holds (true) or `seconds` of sound have passed, no
    // step is possible, or an invariant breaks (false, with `why`).
    bool run_until(const std::function<bool()>& done, double seconds, std::string& why,
                   std::vector<std::string>* trace = nullptr);

    // What the test judges by.
    const player_backend::ControllerData& controller() const { return data_; }
    const player_backend::Decoder& decoder(std::size_t i) const { return *decoders_[i]; }
    const player_backend::AlsaWriter& writer() const { return *writer_; }
    const queue::MediaQueue& reads() const { return mirror_; }
    // The title of the song the music is playing (a music decoder not paused whose part the
    // writer mixes), "" for none.
    std::string music_heard() const;
    bool message_heard(const std::string& title) const;
    // The threads' states in one line, for a failure's report.
    std::string describe() const;

private:
    void drain_queue_updates();
    bool quiet_decoder(std::size_t i) const;

    std::shared_ptr<Instant> clock_;
    Instant start_;
    player_backend::ControllerData data_;
    std::optional<player_backend::ControllerComm> comm_;
    std::optional<common::Sender<player_backend::PlayerControllerMsg>> player_tx_;
    std::optional<common::Receiver<player_backend::ControllerQueueMsg>> queue_rx_;
    std::vector<std::unique_ptr<player_backend::Decoder>> decoders_;
    std::optional<player_backend::AlsaWriter> writer_;
    queue::MediaQueue mirror_;
};

// The orders one scenario is run in: its commands given back to back after `lead_in` seconds of
// sound, then every order of the next `window` steps (each run replays the choices made so far
// from a new engine), then the default scheduler to the end and the closing checks.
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
    std::optional<std::string> failure;  // the first failing order, with its steps and why
};

// Every order of the window; with `random_orders` > 0, that many seeded random orders of every
// step of the run instead.
Exploration explore(const OrderScenario& scenario, std::size_t max_orders,
                    std::size_t random_orders = 0, unsigned seed = 1);

}  // namespace vellplayer::testing
