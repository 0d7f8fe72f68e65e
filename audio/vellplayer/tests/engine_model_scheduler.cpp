// The scheduler's side of the model: the commands the test gives, the steps each thread can
// take (a thread without room in a channel it may send on waits), and the steps themselves.

#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine_model.hpp"
#include "engine_model_media.hpp"
#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_access.hpp"

namespace vellplayer::testing {

using namespace player_backend;

namespace {

using WriterAccess = AlsaWriterTestAccess;
using DecoderAccess = DecoderTestAccess;

// The most a step may send on one channel. A step runs only while each of its channels has room
// for that much, so the real sends inside it never wait: a step without room is a waiting thread.
// The controller sends a decoder at most two commands for one message (a clean-up and an
// activation), the writer one Wake. A command makes a decoder send at most two events and one
// message to the writer. A block may carry its ramp's end, its crossfade point and its song's
// end to the controller and one message to the writer; a song's first block also its first
// sound, after the decoder took every command waiting for it.
constexpr std::size_t controller_to_decoder = 2;
constexpr std::size_t controller_to_writer = 1;
constexpr std::size_t block_to_controller = 3;
constexpr std::size_t command_to_controller = 2;
constexpr std::size_t decoder_to_writer = 1;

double number_after(const std::string& text, std::size_t prefix) {
    return std::stod(text.substr(prefix));
}

// A task's oldest event: the held ones first, as the controller's loop takes them.
template <typename T>
T oldest(std::deque<T>& held, common::Receiver<T>& rx) {
    if (held.empty()) return *rx.try_recv();
    T msg = std::move(held.front());
    held.pop_front();
    return msg;
}

template <typename T>
void take_all(std::deque<T>& held, common::Receiver<T>& rx) {
    for (auto m = rx.try_recv(); m; m = rx.try_recv()) held.push_back(std::move(*m));
}

}  // namespace

void EngineModel::give(const Command& c) {
    PlayerControllerMsg msg = player_cmd::Skip{};
    if (c.text == "Skip") {
        msg = player_cmd::Skip{};
    } else if (c.text == "Pause") {
        msg = player_cmd::Pause{};
    } else if (c.text == "Play") {
        msg = player_cmd::Play{};
    } else if (c.text == "Previous") {
        msg = player_cmd::PreviousSong{};
    } else if (c.text == "Clear") {
        msg = player_cmd::ClearQueue{};
    } else if (c.text == "Restart") {
        msg = player_cmd::RestartSong{};
    } else if (c.text.starts_with("Push ")) {
        msg = player_cmd::PushSong{item_of(c, 5)};
    } else if (c.text.starts_with("Msg ")) {
        msg = player_cmd::PlayMsg{item_of(c, 4)};
    } else if (c.text.starts_with("Volume ")) {
        msg = player_cmd::SetVolume{static_cast<float>(number_after(c.text, 7))};
    } else if (c.text.starts_with("Duck ")) {
        msg = player_cmd::SetDuckingVolume{static_cast<float>(number_after(c.text, 5))};
    } else if (c.text.starts_with("FadeIn ")) {
        msg = player_cmd::SetFadeIn{seconds_of(number_after(c.text, 7))};
    } else if (c.text.starts_with("FadeOut ")) {
        msg = player_cmd::SetFadeOut{seconds_of(number_after(c.text, 8))};
    } else if (c.text.starts_with("Crossfade ")) {
        msg = player_cmd::SetCrossfade{seconds_of(number_after(c.text, 10))};
    } else if (c.text.starts_with("Stall ")) {
        stalled_until_.at(static_cast<std::size_t>(number_after(c.text, 6))) = seconds() +
                                                                               c.seconds;
        return;
    } else {
        throw std::invalid_argument("unknown command " + c.text);
    }
    if (c.text.starts_with("Volume ") || c.text.starts_with("Msg ")) last_level_change_ = seconds();
    if (!player_tx_->try_send(std::move(msg))) throw std::runtime_error("command channel full");
    given_.push_back(c);
    if (c.text.starts_with("Msg ")) {
        messages_.push_back({c.text.substr(4), c.seconds, seconds(), false});
    }
}

// The writer writes (music or a drain's silence); asleep or awake without a part it waits.
bool EngineModel::writer_sounds() const {
    const WriterStateKind kind = WriterAccess::state_kind(*writer_);
    return kind != WriterStateKind::Asleep && kind != WriterStateKind::Awake;
}

bool EngineModel::stalled(std::size_t i) const {
    // A stall is a time of sound: with the writer asleep no time passes, and the block comes.
    return seconds() < stalled_until_[i] && writer_sounds();
}

std::vector<Step> EngineModel::enabled() const {
    std::vector<Step> steps;
    const ControllerComm& comm = *comm_;
    // What waits in each channel, asked once (each size is taken under its channel's lock).
    const std::size_t wakes = WriterAccess::wakes_waiting(*writer_);
    std::array<std::size_t, 3> commands{}, blocks{}, events{};
    for (std::size_t i = 0; i < 3; ++i) {
        commands[i] = DecoderAccess::commands_waiting(*decoders_[i]);
        blocks[i] = WriterAccess::messages_waiting(*writer_, i);
        events[i] = comm.decoder_rx[i].size();
    }
    // Room for the most the controller may send towards the writer and each decoder.
    bool controller_has_room = wakes + controller_to_writer <= capacity;
    for (std::size_t i = 0; i < 3; ++i) {
        controller_has_room = controller_has_room &&
                              commands[i] + controller_to_decoder <= capacity;
    }
    if (controller_has_room) {
        // Events taken while the controller waited to send to their task wait in its held lists.
        const std::size_t waiting[] = {
            comm.player_rx.size(), comm.writer_rx.size() + comm.writer_held.size(),
            events[0] + comm.decoder_held[0].size(), events[1] + comm.decoder_held[1].size(),
            events[2] + comm.decoder_held[2].size()};
        for (std::size_t b = 0; b < Step::inputs; ++b) {
            if (waiting[b] > 0) steps.push_back({Step::Kind::ControllerTakes, b});
        }
    } else {
        // Its next message may need the room that a task has not made yet: it waits, taking the
        // events of each such task meanwhile.
        if (wakes + controller_to_writer > capacity && comm.writer_rx.size() > 0) {
            steps.push_back({Step::Kind::ControllerTakesEvents, Step::writer});
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (commands[i] + controller_to_decoder > capacity && events[i] > 0) {
                steps.push_back({Step::Kind::ControllerTakesEvents, Step::first_decoder + i});
            }
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const bool has_room = events[i] + command_to_controller <= event_capacity &&
                              blocks[i] + decoder_to_writer <= capacity;
        if (has_room && commands[i] > 0) steps.push_back({Step::Kind::DecoderCommand, i});
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        // Before a song's first block (or a resumed or restarted one's: the same count), and
        // before the first after a silence, the decoder takes what commands wait, so the block
        // may carry their events too.
        const bool first = DecoderAccess::frames_played(d) == 0 ||
                           DecoderAccess::takes_commands_first(d);
        const std::size_t taken = first ? commands[i] : 0;
        const std::size_t sent = block_to_controller + (taken > 0 || first) +
                                 taken * command_to_controller;
        if (d.is_active() && !stalled(i) &&
            blocks[i] + (1 + taken) * decoder_to_writer <= capacity &&
            events[i] + sent <= event_capacity) {
            steps.push_back({Step::Kind::DecoderFrame, i});
        }
    }
    bool writer_has_input = wakes > 0 || writer_sounds();
    for (std::size_t i = 0; i < 3; ++i) writer_has_input = writer_has_input || blocks[i] > 0;
    if (writer_has_input) steps.push_back({Step::Kind::WriterPass, 0});
    return steps;
}

std::optional<std::string> EngineModel::take(const Step& step) {
    ControllerComm& comm = *comm_;
    std::optional<std::string> failure;
    switch (step.kind) {
        case Step::Kind::ControllerTakes:
            if (step.index == Step::player) {
                // A Pause taken while the player plays holds until a Play.
                const std::string text = given_.front().text;
                given_.pop_front();
                if (text == "Pause" && playing()) pause_held_ = true;
                if (text == "Play") pause_held_ = false;
                if (text.starts_with("Msg ")) {
                    for (auto& m : messages_) {
                        if (m.title == text.substr(4)) m.taken = true;
                    }
                }
                if (text.starts_with("Volume ")) {
                    volume_asked_ = static_cast<float>(number_after(text, 7));
                }
                if (text.starts_with("Duck "))
                    duck_asked_ = static_cast<float>(number_after(text, 5));
                handle_player_msg(*comm.player_rx.try_recv(), comm, data_);
            } else if (step.index == Step::writer) {
                handle_writer_msg(oldest(comm.writer_held, comm.writer_rx), comm, data_);
            } else {
                const std::size_t i = step.index - Step::first_decoder;
                handle_decoder_msg(oldest(comm.decoder_held[i], comm.decoder_rx[i]), comm, data_,
                                   i);
            }
            break;
        case Step::Kind::ControllerTakesEvents:
            if (step.index == Step::writer) {
                take_all(comm.writer_held, comm.writer_rx);
            } else {
                const std::size_t i = step.index - Step::first_decoder;
                take_all(comm.decoder_held[i], comm.decoder_rx[i]);
            }
            break;
        case Step::Kind::DecoderCommand:
            if (!DecoderAccess::take_command(*decoders_[step.index])) {
                throw std::runtime_error(fmt::format("decoder {} failed a command", step.index));
            }
            break;
        case Step::Kind::DecoderFrame:
            if (!DecoderAccess::produce_frame(*decoders_[step.index])) {
                throw std::runtime_error(fmt::format("decoder {} failed a block", step.index));
            }
            break;
        case Step::Kind::WriterPass: failure = writer_pass(); break;
    }
    // The controller decides when the music is ducked (a message asked) and when it comes back;
    // the level it ducks to is the ducking volume of the commands it took before.
    if (!data_.ducked) {
        ducked_to_.reset();
    } else if (!ducked_to_) {
        ducked_to_ = duck_asked_;
    }
    drain_queue_updates();
    return failure;
}

// The writer's reports never wait for room (the controller may itself wait for a decoder that
// waits for the writer). Where its channel to the controller could fill in this pass, the pass
// runs on a thread of its own, so that a report that waits shows as a writer that cannot move
// instead of stopping the test.
std::optional<std::string> EngineModel::writer_pass() {
    const bool sounding = writer_sounds();
    watch_->block.clear();
    watch_->levels.clear();
    PassOutcome outcome{};
    // A pass answers a Wake and times out each active decoder that has sent nothing.
    std::size_t reports = WriterAccess::wakes_waiting(*writer_) > 0 ? 1 : 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (WriterAccess::decoder_active(*writer_, i) && quiet_for_writer(i)) ++reports;
    }
    if (comm_->writer_rx.size() + reports <= capacity) {
        outcome = WriterAccess::pass(*writer_);
    } else {
        auto pass = std::async(std::launch::async, [this] { return WriterAccess::pass(*writer_); });
        // A pass takes microseconds; this long without an end is a writer that waits for room.
        if (pass.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            while (pass.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                (void)comm_->writer_rx.try_recv();
            }
            return "the writer waits for room in its channel to the controller";
        }
        outcome = pass.get();
    }
    if (outcome == PassOutcome::End) throw std::runtime_error("the writer ended");
    // The device takes a block (music or a drain's silence) in a block's time.
    if (sounding) *clock_ += seconds_of(block_seconds);
    return std::nullopt;
}

bool EngineModel::run_until(const std::function<bool()>& done, double seconds, std::string& why) {
    const double until = this->seconds() + seconds;
    if (!fair_since_) fair_since_ = this->seconds();
    struct Unfair {
        std::optional<double>& since;
        ~Unfair() { since.reset(); }
    } unfair_after{fair_since_};
    // A block's time passes every few steps while anything sounds; far more steps than that
    // without time passing is a thread that spins without taking what waits for it.
    std::size_t budget = static_cast<std::size_t>(seconds / block_seconds + 1) * 50;
    while (!done()) {
        if (this->seconds() > until) {
            why = "not reached in time";
            return false;
        }
        if (budget-- == 0) {
            why = "no progress: steps go on while nothing moves";
            return false;
        }
        const auto steps = enabled();
        if (steps.empty()) {
            why = quiet() ? "nothing more happens" : "every thread waits: a wait cycle";
            return false;
        }
        if (auto failure = take(steps.front())) {
            why = *failure;
            return false;
        }
        if (auto v = violation()) {
            why = *v;
            return false;
        }
    }
    return true;
}

}  // namespace vellplayer::testing
