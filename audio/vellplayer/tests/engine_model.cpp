#include "engine_model.hpp"

#include <fmt/format.h>

#include <cmath>
#include <deque>
#include <random>
#include <utility>

#include <test_support/capture_logger.hpp>

#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_support.hpp"

namespace vellplayer::testing {

namespace {

using namespace player_backend;
namespace cmd = player_controller_msg;

using WriterAccess = AlsaWriterTestAccess;

constexpr std::size_t capacity = channel_capacity;
// A step that sends is possible only while its channels have room for everything it may send
// (a song end sends three events, a command three decoder messages): a full channel is a thread
// that waits, and a state where every thread waits is a wait cycle.
constexpr std::size_t room = 4;
// Decoders run this many blocks ahead of the writer under the default scheduler.
constexpr std::size_t lookahead = 3;
constexpr double block_seconds = 1152.0 / 44100.0;

Duration seconds_of(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

media::MediaCore item_of(const Command& c, std::size_t prefix) {
    const std::string title = c.text.substr(prefix);
    const auto frames = static_cast<std::size_t>(std::ceil(c.seconds / block_seconds));
    return player_backend::testing::fake_item(title, seconds_of(c.seconds), frames);
}

// A task's oldest event: the held ones first, as the controller's loop takes them.
template <typename T>
T oldest(std::deque<T>& held, common::Receiver<T>& rx) {
    if (held.empty()) return *rx.try_recv();
    T msg = std::move(held.front());
    held.pop_front();
    return msg;
}

}  // namespace

std::string Step::name() const {
    static constexpr const char* branches[] = {"player", "writer", "decoder 0", "decoder 1",
                                               "decoder 2"};
    switch (kind) {
        case Kind::ControllerTakes: return fmt::format("controller takes from {}", branches[index]);
        case Kind::DecoderCommand: return fmt::format("decoder {} takes a command", index);
        case Kind::DecoderFrame: return fmt::format("decoder {} sends a block", index);
        case Kind::WriterPass: return "writer passes";
    }
    return "?";
}

EngineModel::EngineModel(double fade_in, double fade_out, double crossfade)
    : clock_(std::make_shared<Instant>(Clock::now())), start_(*clock_) {
    data_ = ControllerData::create();
    auto [player_tx, player_rx] = common::channel<PlayerControllerMsg>(capacity);
    auto [queue_tx, queue_rx] = common::channel<ControllerQueueMsg>(capacity);
    auto [started_tx, started_rx] = common::channel<ControllerPlayerMsg>(capacity);
    auto [wake_tx, wake_rx] = common::channel<ControllerWriterMsg>(capacity);
    auto [events_tx, events_rx] = common::channel<WriterControllerMsg>(capacity);
    player_tx_.emplace(std::move(player_tx));
    queue_rx_.emplace(std::move(queue_rx));

    std::array<common::Sender<DecoderWriterMsg>, 3> frames_tx{
        common::channel<DecoderWriterMsg>(1).first, common::channel<DecoderWriterMsg>(1).first,
        common::channel<DecoderWriterMsg>(1).first};
    DecoderWriterReceivers frames_rx{common::channel<DecoderWriterMsg>(1).second,
                                     common::channel<DecoderWriterMsg>(1).second,
                                     common::channel<DecoderWriterMsg>(1).second};
    std::array<common::Sender<ControllerDecoderMsg>, 3> commands_tx{
        common::channel<ControllerDecoderMsg>(1).first,
        common::channel<ControllerDecoderMsg>(1).first,
        common::channel<ControllerDecoderMsg>(1).first};
    std::array<common::Receiver<DecoderControllerMsg>, 3> decoder_events_rx{
        common::channel<DecoderControllerMsg>(1).second,
        common::channel<DecoderControllerMsg>(1).second,
        common::channel<DecoderControllerMsg>(1).second};
    const NowFn now = [clock = clock_] { return *clock; };
    for (std::size_t i = 0; i < 3; ++i) {
        auto [f_tx, f_rx] = common::channel<DecoderWriterMsg>(capacity);
        auto [c_tx, c_rx] = common::channel<ControllerDecoderMsg>(capacity);
        auto [e_tx, e_rx] = common::channel<DecoderControllerMsg>(capacity);
        frames_rx[i] = std::move(f_rx);
        commands_tx[i] = std::move(c_tx);
        decoder_events_rx[i] = std::move(e_rx);
        decoders_.push_back(std::make_unique<Decoder>(
            DecoderChannels{i, std::move(e_tx), std::move(c_rx), std::move(f_tx), data_.queue},
            now));
    }
    writer_.emplace(
        make_alsa_writer(std::move(wake_rx), std::move(events_tx), std::move(frames_rx)));
    (void)writer_->update_hardware_params();
    writer_->set_timing(now, Duration::zero());
    comm_.emplace(ControllerComm{std::move(queue_tx),
                                 std::move(player_rx),
                                 std::move(started_tx),
                                 std::move(wake_tx),
                                 std::move(events_rx),
                                 {},
                                 std::move(decoder_events_rx),
                                 std::move(commands_tx),
                                 {},
                                 {},
                                 {}});

    // As after the controller's start-up: the message decoder plays without fades.
    (void)send_to_decoder(*comm_, message_decoder, controller_decoder_msg::SetFadeIn{{}}, "");
    (void)send_to_decoder(*comm_, message_decoder, controller_decoder_msg::SetFadeOut{{}}, "");
    handle_player_msg(cmd::SetFadeIn{seconds_of(fade_in)}, *comm_, data_);
    handle_player_msg(cmd::SetFadeOut{seconds_of(fade_out)}, *comm_, data_);
    handle_player_msg(cmd::SetCrossfade{seconds_of(crossfade)}, *comm_, data_);
}

void EngineModel::give(const Command& c) {
    PlayerControllerMsg msg = cmd::Skip{};
    if (c.text == "Skip") {
        msg = cmd::Skip{};
    } else if (c.text == "Pause") {
        msg = cmd::Pause{};
    } else if (c.text == "Play") {
        msg = cmd::Play{};
    } else if (c.text == "Previous") {
        msg = cmd::PreviousSong{};
    } else if (c.text == "Clear") {
        msg = cmd::ClearQueue{};
    } else if (c.text.starts_with("Push ")) {
        msg = cmd::PushSong{item_of(c, 5)};
    } else if (c.text.starts_with("Msg ")) {
        msg = cmd::PlayMsg{item_of(c, 4)};
    } else {
        throw std::invalid_argument("unknown command " + c.text);
    }
    if (!player_tx_->try_send(std::move(msg))) throw std::runtime_error("command channel full");
}

std::vector<Step> EngineModel::enabled() const {
    std::vector<Step> steps;
    const ControllerComm& comm = *comm_;
    bool controller_has_room = WriterAccess::wakes_waiting(*writer_) + room <= capacity;
    for (const auto& d : decoders_) {
        controller_has_room = controller_has_room && d->commands_waiting() + room <= capacity;
    }
    if (controller_has_room) {
        // Events taken while the controller waited to send to their task wait in its held lists.
        const std::size_t waiting[] = {comm.player_rx.size(),
                                       comm.writer_rx.size() + comm.writer_held.size(),
                                       comm.decoder_rx[0].size() + comm.decoder_held[0].size(),
                                       comm.decoder_rx[1].size() + comm.decoder_held[1].size(),
                                       comm.decoder_rx[2].size() + comm.decoder_held[2].size()};
        for (std::size_t b = 0; b < 5; ++b) {
            if (waiting[b] > 0) steps.push_back({Step::Kind::ControllerTakes, b});
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const bool has_room = comm.decoder_rx[i].size() + room <= capacity &&
                              WriterAccess::messages_waiting(*writer_, i) + room <= capacity;
        if (has_room && decoders_[i]->commands_waiting() > 0) {
            steps.push_back({Step::Kind::DecoderCommand, i});
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (decoders_[i]->is_active() && WriterAccess::messages_waiting(*writer_, i) < lookahead &&
            comm.decoder_rx[i].size() + room <= capacity) {
            steps.push_back({Step::Kind::DecoderFrame, i});
        }
    }
    bool writer_has_input = WriterAccess::wakes_waiting(*writer_) > 0 ||
                            WriterAccess::state_kind(*writer_) != WriterStateKind::Asleep;
    for (std::size_t i = 0; i < 3; ++i) {
        writer_has_input = writer_has_input || WriterAccess::messages_waiting(*writer_, i) > 0;
    }
    if (writer_has_input) steps.push_back({Step::Kind::WriterPass, 0});
    return steps;
}

void EngineModel::take(const Step& step) {
    ControllerComm& comm = *comm_;
    switch (step.kind) {
        case Step::Kind::ControllerTakes:
            if (step.index == 0) {
                handle_player_msg(*comm.player_rx.try_recv(), comm, data_);
            } else if (step.index == 1) {
                handle_writer_msg(oldest(comm.writer_held, comm.writer_rx), comm, data_);
            } else {
                const std::size_t i = step.index - 2;
                handle_decoder_msg(oldest(comm.decoder_held[i], comm.decoder_rx[i]), comm, data_,
                                   i);
            }
            break;
        case Step::Kind::DecoderCommand:
            if (!decoders_[step.index]->take_command()) {
                throw std::runtime_error(fmt::format("decoder {} failed a command", step.index));
            }
            break;
        case Step::Kind::DecoderFrame:
            if (!decoders_[step.index]->produce_frame()) {
                throw std::runtime_error(fmt::format("decoder {} failed a block", step.index));
            }
            break;
        case Step::Kind::WriterPass: {
            const bool sounding = WriterAccess::state_kind(*writer_) != WriterStateKind::Asleep;
            if (writer_->pass() == PassOutcome::End) throw std::runtime_error("the writer ended");
            // The device takes a block (music or a drain's silence) in a block's time.
            if (sounding) *clock_ += seconds_of(block_seconds);
            break;
        }
    }
    drain_queue_updates();
}

void EngineModel::drain_queue_updates() {
    for (auto m = queue_rx_->try_recv(); m; m = queue_rx_->try_recv()) {
        if (auto* s = std::get_if<controller_queue_msg::Snapshot>(&*m)) mirror_ = s->queue;
    }
}

double EngineModel::seconds() const {
    return std::chrono::duration<double>(*clock_ - start_).count();
}

bool EngineModel::quiet_decoder(std::size_t i) const {
    return decoders_[i]->commands_waiting() == 0 && comm_->decoder_rx[i].size() == 0 &&
           comm_->decoder_held[i].empty() && WriterAccess::messages_waiting(*writer_, i) == 0;
}

bool EngineModel::quiet() const {
    for (std::size_t i = 0; i < 3; ++i) {
        if (!quiet_decoder(i)) return false;
    }
    return comm_->player_rx.size() == 0 && comm_->writer_rx.size() == 0 &&
           comm_->writer_held.empty() && WriterAccess::wakes_waiting(*writer_) == 0;
}

std::string EngineModel::music_heard() const {
    if (WriterAccess::state_kind(*writer_) != WriterStateKind::Running) return "";
    const std::size_t cur = data_.current_decoder;
    for (const std::size_t i : {cur, 1 - cur}) {
        if (decoders_[i]->is_active() && WriterAccess::decoder_active(*writer_, i)) {
            return std::string(decoders_[i]->song_title());
        }
    }
    return "";
}

std::string EngineModel::describe() const {
    static constexpr const char* states[] = {"Paused", "Playing", "Idle", "Crossfading"};
    static constexpr const char* writer_states[] = {"Asleep", "Running", "Draining"};
    std::string text = fmt::format(
        "at {:.3f} s: controller {} current {} holds [{} {}] leaving [{} {}] waiting {} deferred "
        "{} messages {}{} duck count {}; reads {}; writer {}",
        seconds(), states[static_cast<int>(data_.state())], data_.current_decoder,
        data_.holds_song[0], data_.holds_song[1], static_cast<int>(data_.leaving[0]),
        static_cast<int>(data_.leaving[1]), data_.crossfade_waiting, data_.crossfade_deferred,
        data_.pending_messages.size(), data_.message_playing ? " playing" : "",
        data_.ducked ? 1 : 0, mirror_.current ? mirror_.current->title : "-",
        writer_states[static_cast<int>(WriterAccess::state_kind(*writer_))]);
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        text += fmt::format(
            "; decoder {} {}{} part {} in {}/{}/{}", i,
            d.is_active() ? "plays " : (d.is_paused() ? "paused " : "free"), d.song_title(),
            WriterAccess::decoder_sounding(*writer_, i) ? "on" : "off", d.commands_waiting(),
            comm_->decoder_rx[i].size(), WriterAccess::messages_waiting(*writer_, i));
    }
    return text;
}

bool EngineModel::message_heard(const std::string& title) const {
    return WriterAccess::state_kind(*writer_) == WriterStateKind::Running &&
           decoders_[2]->is_active() && decoders_[2]->song_title() == title &&
           WriterAccess::decoder_active(*writer_, 2);
}

std::optional<std::string> EngineModel::violation() const {
    bool any_active = false;
    for (std::size_t i = 0; i < 3; ++i)
        any_active = any_active || WriterAccess::decoder_active(*writer_, i);
    if ((WriterAccess::state_kind(*writer_) == WriterStateKind::Running) != any_active) {
        return "the writer runs without an active decoder, or does not run with one";
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!quiet_decoder(i)) continue;
        const Decoder& d = *decoders_[i];
        if (WriterAccess::decoder_sounding(*writer_, i) != d.is_active()) {
            return fmt::format("the writer's part of decoder {} disagrees with the decoder", i);
        }
        if (i == message_decoder) {
            if (data_.message_playing != d.is_active()) {
                return "the controller's message_playing disagrees with the message decoder";
            }
        } else if (data_.holds_song[i] != (d.is_active() || d.is_paused())) {
            return fmt::format("the controller's holds_song[{}] disagrees with decoder {}", i, i);
        }
    }
    const std::size_t cur = data_.current_decoder;
    if (quiet_decoder(cur) && comm_->player_rx.size() == 0 &&
        (data_.state() == PlayerState::Paused && data_.current_holds_song()) !=
            decoders_[cur]->is_paused()) {
        return "the controller is paused exactly when the current decoder is not";
    }
    if (!quiet()) return std::nullopt;
    const bool both = data_.holds_song[0] && data_.holds_song[1];
    if ((data_.state() == PlayerState::Crossfading) !=
            (both && data_.state() != PlayerState::Paused) &&
        !(data_.state() == PlayerState::Idle && !data_.holds_song[cur])) {
        return "the controller crossfades exactly when two music decoders do not hold songs";
    }
    if (data_.state() == PlayerState::Playing && data_.leaving[cur] == Leaving::No && !both) {
        const std::string reads = mirror_.current ? mirror_.current->title : "";
        if (reads != decoders_[cur]->song_title()) {
            return fmt::format("the reads name {} while decoder {} plays {}", reads, cur,
                               decoders_[cur]->song_title());
        }
    }
    return std::nullopt;
}

bool EngineModel::run_until(const std::function<bool()>& done, double seconds, std::string& why,
                            std::vector<std::string>* trace) {
    const double until = this->seconds() + seconds;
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
        if (trace) trace->push_back(steps.front().name());
        take(steps.front());
        if (auto v = violation()) {
            why = *v;
            return false;
        }
    }
    return true;
}

namespace {

// Runs the scenario once; `choose(k, n)` picks the k-th choice among n possible steps.
std::optional<std::string> run_order(const OrderScenario& sc, std::size_t window,
                                     const std::function<std::size_t(std::size_t)>& choose,
                                     std::vector<std::string>& trace) {
    EngineModel m(sc.fade_in, sc.fade_out, sc.crossfade);
    std::string why;
    const auto fail = [&](const std::string& what) {
        return fmt::format("{} ({}); {}; after: {}", what, why, m.describe(),
                           fmt::join(trace, ", "));
    };
    for (const Command& song : sc.songs) m.give(song);
    const double start = m.seconds();
    if (!m.run_until([&] { return m.seconds() >= start + sc.lead_in; }, sc.lead_in + 1, why)) {
        return fail("the lead-in did not play");
    }
    for (const Command& c : sc.commands) m.give(c);
    for (std::size_t k = 0; k < window; ++k) {
        const auto steps = m.enabled();
        if (steps.empty()) break;
        const Step step = steps[choose(steps.size()) % steps.size()];
        trace.push_back(step.name());
        m.take(step);
        if (auto v = m.violation()) {
            why = *v;
            return fail("an invariant broke");
        }
    }
    // The rest of the scenario, then the closing checks: a new song is heard, Pause silences it,
    // Play brings it back, and a message is heard.
    const auto step_on = [&](const char* what, const std::function<bool()>& done, double s) {
        return m.run_until(done, s, why) ? std::optional<std::string>() : fail(what);
    };
    m.give({"Clear"});
    m.give({"Play"});
    m.give({"Push Z", 8.0});
    if (auto f = step_on(
            "a song pushed afterwards is not heard",
            [&] {
                return m.music_heard() == "Z" && m.controller().state() == PlayerState::Playing;
            },
            40.0)) {
        return f;
    }
    m.give({"Pause"});
    if (auto f = step_on(
            "pause does not silence the music",
            [&] {
                return m.music_heard().empty() && m.controller().state() == PlayerState::Paused;
            },
            2.0)) {
        return f;
    }
    m.give({"Play"});
    if (auto f = step_on(
            "play does not bring the music back", [&] { return m.music_heard() == "Z"; }, 2.0)) {
        return f;
    }
    m.give({"Msg Y", 0.5});
    if (auto f = step_on(
            "a message is not heard", [&] { return m.message_heard("Y"); }, 4.0)) {
        return f;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Runs one order again with the engine's records captured, and gives them (all but the per-frame
// ones) for the failure's report.
std::string records_of(const OrderScenario& sc,
                       const std::function<std::size_t(std::size_t)>& choose) {
    const auto previous = common::log::current_logger();
    const auto logger = test_support::CaptureLogger::install();
    std::vector<std::string> trace;
    (void)run_order(sc, sc.window, choose, trace);
    common::log::set_logger(previous);
    std::string text = "\nrecords of that order:";
    for (const auto& r : logger->records()) {
        if (r.level != common::log::Level::Trace) text += "\n  " + r.message;
    }
    return text;
}

}  // namespace

Exploration explore(const OrderScenario& sc, std::size_t max_orders, std::size_t random_orders,
                    unsigned seed) {
    Exploration result;
    if (random_orders > 0) {
        std::mt19937 rng(seed);
        for (std::size_t r = 0; r < random_orders; ++r) {
            std::vector<std::string> trace;
            auto failure = run_order(
                sc, sc.window, [&](std::size_t n) { return rng() % n; }, trace);
            ++result.orders;
            if (failure) {
                std::mt19937 replay(seed);
                for (std::size_t k = 0; k < r; ++k) {
                    std::vector<std::string> skipped;
                    (void)run_order(
                        sc, sc.window, [&](std::size_t n) { return replay() % n; }, skipped);
                }
                result.failure = fmt::format("seed {} order {}: {}", seed, r, *failure) +
                                 records_of(sc, [&](std::size_t n) { return replay() % n; });
                return result;
            }
        }
        return result;
    }
    // Depth first over the choices of the window; each order replays the choices made so far.
    std::vector<std::size_t> prefix;
    for (;;) {
        std::vector<std::size_t> chosen, fanout;
        std::vector<std::string> trace;
        auto failure = run_order(
            sc, sc.window,
            [&](std::size_t n) {
                const std::size_t k = chosen.size();
                const std::size_t c = k < prefix.size() ? prefix[k] : 0;
                chosen.push_back(c);
                fanout.push_back(n);
                return c;
            },
            trace);
        ++result.orders;
        if (failure) {
            std::size_t k = 0;
            result.failure = *failure + records_of(sc, [&](std::size_t n) {
                return (k < chosen.size() ? chosen[k++] : 0) % n;
            });
            return result;
        }
        std::size_t j = chosen.size();
        while (j > 0 && chosen[j - 1] + 1 >= fanout[j - 1]) --j;
        if (j == 0 || result.orders >= max_orders) return result;
        prefix.assign(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(j));
        ++prefix.back();
    }
}

}  // namespace vellplayer::testing
