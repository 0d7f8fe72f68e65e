#include "engine_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <test_support/capture_logger.hpp>

#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_access.hpp"

namespace vellplayer::testing {

namespace {

using namespace player_backend;

using WriterAccess = AlsaWriterTestAccess;
using DecoderAccess = DecoderTestAccess;
constexpr std::size_t capacity = EngineModel::capacity;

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
constexpr std::size_t event_capacity = EngineModel::event_capacity;

constexpr std::size_t block_frames = 1152;
constexpr double block_seconds = static_cast<double>(block_frames) / 44100.0;
constexpr double tone_peak = 8000.0;
// The ramp of a volume change, and a margin for the level steps of the fades.
constexpr double ramp_seconds = 2.0;
constexpr double level_margin = 0.03;
// A tone this loud is heard at its own level (a volume set lower included), not under a duck.
constexpr double heard_level = 0.3;
// A song ends from below this share of its level: above it the end is a cut, heard as a click.
constexpr double end_level = 0.25;
// Beyond the fades, two songs overlap by the blocks on their way to the writer and the steps of
// the fades' levels.
constexpr double overlap_margin = 0.25;

// Branches of the controller, as the controller's loop numbers them; a task is numbered as the
// branch of its events.
constexpr std::size_t player_branch = 0, writer_branch = 1, first_decoder_branch = 2;

Duration seconds_of(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// Each title's tone: a whole number of cycles per block, so the tones of different titles are
// apart in every block and one block measures each of them alone.
std::size_t cycles_of(const std::string& title) {
    const char c = title.empty() ? '?' : title[0];
    return c >= 'A' && c <= 'Z' ? 3 + 2 * static_cast<std::size_t>(c - 'A') : 61;
}

std::shared_ptr<const media::Frame> tone_block(std::size_t cycles) {
    auto block = std::make_shared<media::Frame>(2 * block_frames);
    for (std::size_t f = 0; f < block_frames; ++f) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycles * f) /
                             static_cast<double>(block_frames);
        const auto v = static_cast<std::int16_t>(std::lround(tone_peak * std::sin(phase)));
        (*block)[2 * f] = v;
        (*block)[2 * f + 1] = v;
    }
    return block;
}

// A song of whole blocks of its title's tone. Copies share the position, as copies of an item
// share its open decoder; reset_decoder gives a copy a fresh position.
class ToneMedia final : public media::Media {
public:
    ToneMedia(Duration duration, std::size_t blocks, std::size_t cycles)
        : duration_(duration), blocks_(blocks), block_(tone_block(cycles)) {}

    std::unique_ptr<media::Media> clone_box() const override {
        return std::make_unique<ToneMedia>(*this);
    }
    std::string debug() const override { return "ToneMedia"; }
    const std::string& get_path() const override { return path_; }
    const Duration& get_duration() const override { return duration_; }
    void reset_decoder() override { position_.reset(); }
    // Blocks read so far (by any copy).
    std::size_t position() const { return position_ ? *position_ : 0; }
    std::optional<media::Frame> get_next_frame() override {
        if (!position_) position_ = std::make_shared<std::size_t>(0);
        if (*position_ >= blocks_) return std::nullopt;
        ++*position_;
        return *block_;
    }

private:
    std::string path_ = "tone.mp3";
    Duration duration_;
    std::size_t blocks_;
    std::shared_ptr<const media::Frame> block_;
    std::shared_ptr<std::size_t> position_;
};

media::MediaCore item_of(const Command& c, std::size_t prefix) {
    const std::string title = c.text.substr(prefix);
    const auto blocks = static_cast<std::size_t>(std::ceil(c.seconds / block_seconds));
    return media::MediaCore(
        std::make_unique<ToneMedia>(seconds_of(c.seconds), blocks, cycles_of(title)),
        media::MediaType::Song, title, {}, 44100, 2);
}

double number_after(const std::string& text, std::size_t prefix) {
    return std::stod(text.substr(prefix));
}

// The level of a tone of `cycles` per block in the left channel of `block`, as a share of the
// songs' own level (Goertzel's single bin).
double tone_share(const media::Frame& block, std::size_t cycles) {
    const std::size_t n = block.size() / 2;
    if (n == 0) return 0.0;
    const double w = 2.0 * std::numbers::pi * static_cast<double>(cycles) / static_cast<double>(n);
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t f = 0; f < n; ++f) {
        const double s0 = static_cast<double>(block[2 * f]) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    return 2.0 * std::sqrt(power) / static_cast<double>(n) / tone_peak;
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

std::string title_of(const std::optional<MediaCore>& item) { return item ? item->title : "-"; }

// The entry of `map` named `name`, made if new, without building a string for a name it has.
template <typename Value>
Value& entry(std::map<std::string, Value, std::less<>>& map, std::string_view name) {
    auto it = map.find(name);
    return it != map.end() ? it->second : map.emplace(name, Value{}).first->second;
}

// Mixes the values of a state into one number, one call per value. Instants count from the
// model's start, so that a state reached again in another run (another engine) hashes alike.
struct StateHasher {
    Instant origin;
    std::size_t hash = 0;

    void mix(std::size_t v) { hash ^= v + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); }

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
    void operator()(T v) { mix(static_cast<std::size_t>(v)); }
    void operator()(float v) { mix(std::bit_cast<std::uint32_t>(v)); }
    void operator()(double v) { mix(std::bit_cast<std::uint64_t>(v)); }
    void operator()(Duration d) { mix(static_cast<std::size_t>(d.count())); }
    // An instant never set (a writer that is not draining) is the clock's epoch, whatever run.
    void operator()(Instant t) { t == Instant{} ? mix(0) : (*this)(t - origin + Duration(1)); }
    void operator()(std::string_view text) { mix(std::hash<std::string_view>{}(text)); }
    template <typename T>
    void operator()(const std::optional<T>& v) {
        mix(v.has_value());
        if (v) (*this)(*v);
    }
    // A block by its length and every sixty-fourth sample: a different level, tone or place in
    // the song shows in them, at a small part of the cost of every sample (a hash is taken at
    // every step, of up to a dozen blocks).
    void operator()(const media::Frame& block) {
        mix(block.size());
        for (std::size_t k = 0; k < block.size(); k += 64)
            mix(static_cast<std::uint16_t>(block[k]));
    }
    // An item by its title and how far its song has been read.
    void operator()(const MediaCore& item) {
        (*this)(std::string_view(item.title));
        mix(static_cast<std::size_t>(item.media_type));
        const auto* tone = dynamic_cast<const ToneMedia*>(item.media.get());
        mix(tone ? tone->position() : 0);
    }
    void operator()(const queue::MediaQueue& q) {
        mix(q.upcoming.size());
        for (const auto& item : q.upcoming) (*this)(item);
        mix(q.history.size());
        for (const auto& item : q.history) (*this)(item);
        (*this)(q.current);
        (*this)(q.fading_in);
        mix(q.replaying);
    }
    // A message by its kind and each field of its payload; a payload of other fields by its
    // debug form (none of them is in flight in these tests).
    template <typename... M>
    void operator()(const std::variant<M...>& msg) {
        mix(msg.index());
        std::visit(
            [&]<typename T>(const T& m) {
                bool known = std::is_empty_v<T>;
                const auto field = [&](const auto& v) {
                    (*this)(v);
                    known = true;
                };
                if constexpr (requires { m.frame; }) field(m.frame);
                if constexpr (requires { m.item; }) field(m.item);
                if constexpr (requires { m.title; }) field(std::string_view(m.title));
                if constexpr (requires { m.duration; }) field(m.duration);
                if constexpr (requires { m.volume; }) field(m.volume);
                if constexpr (requires { m.request; }) field(m.request);
                if constexpr (requires { m.epoch; }) field(m.epoch);
                if constexpr (requires { m.index; }) field(m.index);
                if constexpr (requires { m.sample_rate; }) field(m.sample_rate);
                if constexpr (requires { m.channels; }) field(m.channels);
                if (!known) (*this)(std::string_view(debug(msg)));
            },
            msg);
    }
    void operator()(ControllerWriterMsg) { mix(1); }
};

}  // namespace

// The last block the writer handed the device, and each title's level in it once asked.
struct EngineModel::Watch {
    media::Frame block;
    mutable std::map<std::string, double> levels;
    std::size_t written = 0;  // blocks written so far
    std::size_t checked = 0;  // blocks judged so far
};

std::string Step::name() const {
    static constexpr const char* branches[] = {"player", "writer", "decoder 0", "decoder 1",
                                               "decoder 2"};
    switch (kind) {
        case Kind::ControllerTakes: return fmt::format("controller takes from {}", branches[index]);
        case Kind::ControllerTakesEvents:
            return fmt::format("controller waits for room towards {} and takes its events",
                               branches[index]);
        case Kind::DecoderCommand: return fmt::format("decoder {} takes a command", index);
        case Kind::DecoderFrame: return fmt::format("decoder {} sends a block", index);
        case Kind::WriterPass: return "writer passes";
    }
    return "?";
}

void Coverage::merge(const Coverage& other) {
    for (const auto& [name, hashes] : other.evaluated) {
        evaluated[name].insert(hashes.begin(), hashes.end());
    }
    for (const auto& [name, n] : other.fullest) fullest[name] = std::max(fullest[name], n);
    states.insert(other.states.begin(), other.states.end());
}

std::string Coverage::text() const {
    std::string out = fmt::format("{} distinct states; invariants evaluated in", states.size());
    for (const auto& [name, hashes] : evaluated) {
        out += fmt::format("\n    {:>6} states: {}", hashes.size(), name);
    }
    out += fmt::format("\n  fullest channels (of {}, decoder events of {}):", capacity,
                       event_capacity);
    for (const auto& [name, n] : fullest) out += fmt::format(" {} {};", name, n);
    return out;
}

EngineModel::EngineModel(double fade_in, double fade_out, double crossfade)
    : clock_(std::make_shared<Instant>(Clock::now())),
      start_(*clock_),
      watch_(std::make_shared<Watch>()),
      longest_overlap_(std::max(fade_out, crossfade) + fade_in + overlap_margin) {
    data_ = ControllerData::create();
    // The engine starts with its default levels, as the controller's start-up sends them.
    volume_asked_ = data_.volume;
    duck_asked_ = data_.ducking_volume;
    // The handle's commands and the reads' snapshots are not between the engine's threads: the
    // test offers the one and takes the other at once.
    auto [player_tx, player_rx] = common::channel<PlayerControllerMsg>(channel_capacity);
    auto [queue_tx, queue_rx] = common::channel<ControllerQueueMsg>(channel_capacity);
    auto [started_tx, started_rx] = common::channel<ControllerPlayerMsg>(channel_capacity);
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
        auto [e_tx, e_rx] = common::channel<DecoderControllerMsg>(event_capacity);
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
    WriterAccess::watch_blocks(*writer_, [watch = watch_](const Frame& block) {
        watch->block = block;
        watch->levels.clear();
        ++watch->written;
    });
    comm_.emplace(ControllerComm{.queue_tx = std::move(queue_tx),
                                 .player_rx = std::move(player_rx),
                                 .player_tx = std::move(started_tx),
                                 .writer_tx = std::move(wake_tx),
                                 .writer_rx = std::move(events_rx),
                                 .writer_task = {},
                                 .decoder_rx = std::move(decoder_events_rx),
                                 .decoder_tx = std::move(commands_tx),
                                 .decoder_tasks = {},
                                 .decoder_held = {},
                                 .writer_held = {}});

    // As after the controller's start-up: the message decoder plays without fades. Each decoder
    // takes its settings at once, so that its channel starts empty.
    (void)send_to_decoder(*comm_, message_decoder, decoder_cmd::SetFadeIn{{}}, "");
    (void)send_to_decoder(*comm_, message_decoder, decoder_cmd::SetFadeOut{{}}, "");
    handle_player_msg(player_cmd::SetFadeIn{seconds_of(fade_in)}, *comm_, data_);
    handle_player_msg(player_cmd::SetFadeOut{seconds_of(fade_out)}, *comm_, data_);
    handle_player_msg(player_cmd::SetCrossfade{seconds_of(crossfade)}, *comm_, data_);
    for (auto& d : decoders_) {
        while (DecoderAccess::commands_waiting(*d) > 0) {
            if (!DecoderAccess::take_command(*d))
                throw std::runtime_error("a decoder failed its settings");
        }
    }
}

EngineModel::~EngineModel() = default;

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

bool EngineModel::controller_has_room() const {
    if (WriterAccess::wakes_waiting(*writer_) + controller_to_writer > capacity) return false;
    for (const auto& d : decoders_) {
        if (DecoderAccess::commands_waiting(*d) + controller_to_decoder > capacity) return false;
    }
    return true;
}

std::vector<Step> EngineModel::enabled() const {
    std::vector<Step> steps;
    const ControllerComm& comm = *comm_;
    if (controller_has_room()) {
        // Events taken while the controller waited to send to their task wait in its held lists.
        const std::size_t waiting[] = {comm.player_rx.size(),
                                       comm.writer_rx.size() + comm.writer_held.size(),
                                       comm.decoder_rx[0].size() + comm.decoder_held[0].size(),
                                       comm.decoder_rx[1].size() + comm.decoder_held[1].size(),
                                       comm.decoder_rx[2].size() + comm.decoder_held[2].size()};
        for (std::size_t b = 0; b < 5; ++b) {
            if (waiting[b] > 0) steps.push_back({Step::Kind::ControllerTakes, b});
        }
    } else {
        // Its next message may need the room that a task has not made yet: it waits, taking the
        // events of each such task meanwhile.
        if (WriterAccess::wakes_waiting(*writer_) + controller_to_writer > capacity &&
            comm.writer_rx.size() > 0) {
            steps.push_back({Step::Kind::ControllerTakesEvents, writer_branch});
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (DecoderAccess::commands_waiting(*decoders_[i]) + controller_to_decoder > capacity &&
                comm.decoder_rx[i].size() > 0) {
                steps.push_back({Step::Kind::ControllerTakesEvents, first_decoder_branch + i});
            }
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const bool has_room = comm.decoder_rx[i].size() + command_to_controller <= event_capacity &&
                              WriterAccess::messages_waiting(*writer_, i) + decoder_to_writer <=
                                  capacity;
        if (has_room && DecoderAccess::commands_waiting(*decoders_[i]) > 0) {
            steps.push_back({Step::Kind::DecoderCommand, i});
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        // Before a song's first block (or a resumed or restarted one's: the same count), and
        // before the first after a silence, the decoder takes what commands wait, so the block
        // may carry their events too.
        const bool first = DecoderAccess::frames_played(d) == 0 ||
                           DecoderAccess::takes_commands_first(d);
        const std::size_t commands = first ? DecoderAccess::commands_waiting(d) : 0;
        const std::size_t events = block_to_controller + (commands > 0 || first) +
                                   commands * command_to_controller;
        if (d.is_active() && !stalled(i) &&
            WriterAccess::messages_waiting(*writer_, i) + (1 + commands) * decoder_to_writer <=
                capacity &&
            comm.decoder_rx[i].size() + events <= event_capacity) {
            steps.push_back({Step::Kind::DecoderFrame, i});
        }
    }
    bool writer_has_input = WriterAccess::wakes_waiting(*writer_) > 0 || writer_sounds();
    for (std::size_t i = 0; i < 3; ++i) {
        writer_has_input = writer_has_input || WriterAccess::messages_waiting(*writer_, i) > 0;
    }
    if (writer_has_input) steps.push_back({Step::Kind::WriterPass, 0});
    return steps;
}

std::optional<std::string> EngineModel::take(const Step& step) {
    ControllerComm& comm = *comm_;
    std::optional<std::string> failure;
    switch (step.kind) {
        case Step::Kind::ControllerTakes:
            if (step.index == player_branch) {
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
            } else if (step.index == writer_branch) {
                handle_writer_msg(oldest(comm.writer_held, comm.writer_rx), comm, data_);
            } else {
                const std::size_t i = step.index - first_decoder_branch;
                handle_decoder_msg(oldest(comm.decoder_held[i], comm.decoder_rx[i]), comm, data_,
                                   i);
            }
            break;
        case Step::Kind::ControllerTakesEvents:
            if (step.index == writer_branch) {
                take_all(comm.writer_held, comm.writer_rx);
            } else {
                const std::size_t i = step.index - first_decoder_branch;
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
        outcome = writer_->pass();
    } else {
        auto pass = std::async(std::launch::async, [this] { return writer_->pass(); });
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

void EngineModel::drain_queue_updates() {
    for (auto m = queue_rx_->try_recv(); m; m = queue_rx_->try_recv()) {
        if (auto* s = std::get_if<mirror_msg::Snapshot>(&*m)) mirror_ = s->queue;
    }
}

double EngineModel::seconds() const {
    return std::chrono::duration<double>(*clock_ - start_).count();
}

double EngineModel::heard(const std::string& title) const {
    auto [it, fresh] = watch_->levels.try_emplace(title, 0.0);
    if (fresh) it->second = tone_share(watch_->block, cycles_of(title));
    return it->second;
}

std::size_t EngineModel::sounding_songs() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < 2; ++i) n += decoders_[i]->is_active() ? 1 : 0;
    return n;
}

bool EngineModel::heard_music() const {
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        if (!title.empty() && heard(title) > level_margin) return true;
    }
    return false;
}

bool EngineModel::playing() const { return data_.state() == PlayerState::Playing; }

bool EngineModel::paused() const { return data_.state() == PlayerState::Paused; }

std::size_t EngineModel::commands_waiting() const { return comm_->player_rx.size(); }

bool EngineModel::player_paused() const {
    return DecoderAccess::is_paused(*decoders_[0]) || DecoderAccess::is_paused(*decoders_[1]);
}

double EngineModel::queued_seconds() const {
    double total = 0.0;
    const auto add = [&](const MediaCore& item) {
        total += std::chrono::duration<double>(item.media->get_duration()).count();
    };
    data_.queue->with_lock([&](const queue::MediaQueue& q) {
        for (const auto& item : q.upcoming) add(item);
        if (q.current) add(*q.current);
        if (q.fading_in) add(*q.fading_in);
    });
    return total;
}

// Nothing is in flight between the controller and decoder i: no command to it, no event from it
// on its channel or held.
bool EngineModel::controller_quiet_with(std::size_t i) const {
    return DecoderAccess::commands_waiting(*decoders_[i]) == 0 &&
           comm_->decoder_rx[i].size() == 0 && comm_->decoder_held[i].empty();
}

bool EngineModel::quiet_for_writer(std::size_t i) const {
    return WriterAccess::messages_waiting(*writer_, i) == 0;
}

bool EngineModel::quiet() const {
    for (std::size_t i = 0; i < 3; ++i) {
        if (!controller_quiet_with(i) || !quiet_for_writer(i)) return false;
    }
    return comm_->player_rx.size() == 0 && comm_->writer_rx.size() == 0 &&
           comm_->writer_held.empty() && WriterAccess::wakes_waiting(*writer_) == 0;
}

std::string EngineModel::describe() const {
    static constexpr const char* states[] = {"Paused", "Playing", "Idle", "Crossfading"};
    static constexpr const char* writer_states[] = {"Asleep", "Running", "Draining", "Awake"};
    std::string next_read = mirror_.upcoming.empty() ? "-" : mirror_.upcoming.front().title;
    std::string text = fmt::format(
        "at {:.3f} s: controller {} current {} holds [{} {}] leaving [{} {}] waiting {} deferred "
        "{} messages {}{}; reads {} then {}; writer {} with {} wakes, {} reports",
        seconds(), states[static_cast<int>(data_.state())], data_.current_decoder,
        data_.holds_song[0], data_.holds_song[1], static_cast<int>(data_.leaving[0]),
        static_cast<int>(data_.leaving[1]), data_.crossfade_waiting, data_.crossfade_deferred,
        data_.pending_messages.size(), data_.message_playing ? " playing" : "",
        title_of(mirror_.current), next_read,
        writer_states[static_cast<int>(WriterAccess::state_kind(*writer_))],
        WriterAccess::wakes_waiting(*writer_), comm_->writer_rx.size() + comm_->writer_held.size());
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        text += fmt::format("; decoder {} {}{} at {} part {} commands {} events {} blocks {}", i,
                            d.is_active() ? "plays "
                                          : (DecoderAccess::is_paused(d) ? "paused " : "free"),
                            DecoderAccess::song_title(d), DecoderAccess::frames_played(d),
                            WriterAccess::decoder_sounding(*writer_, i) ? "on" : "off",
                            DecoderAccess::commands_waiting(d),
                            comm_->decoder_rx[i].size() + comm_->decoder_held[i].size(),
                            WriterAccess::messages_waiting(*writer_, i));
    }
    return text;
}

// The whole state as one number, computed at every step: every field of the controller, the
// decoders and the writer, the engine queue and the reads, every message in flight (the commands
// by the text the test gave), and the stalls the test set, which decide when a decoder can move.
std::size_t EngineModel::state_hash() const {
    StateHasher h{start_};
    h(*clock_);
    const ControllerData& c = data_;
    h(c.current_decoder);
    h(c.volume);
    h(c.ducking_volume);
    h(c.pending_messages.size());
    for (const MediaCore& m : c.pending_messages) h(m);
    for (std::size_t i = 0; i < 2; ++i) {
        h(c.holds_song[i]);
        h(c.sounded[i]);
        h(c.leaving[i]);
        h(c.song_epoch[i]);
        h(c.volume_sent[i]);
        h(c.volume_confirmed[i]);
    }
    h(c.pause_sent);
    h(c.after_pause);
    h(c.crossfade_waiting);
    h(c.message_playing);
    h(c.waiting_from);
    h(c.crossfade_deferred);
    h(c.volume_requests);
    h(c.ducked);
    h(c.writer_asleep);
    c.queue->with_lock([&](const queue::MediaQueue& q) { h(q); });
    h(mirror_);
    h(given_.size());
    for (const Command& command : given_) {
        h(std::string_view(command.text));
        h(command.seconds);
    }
    h(comm_->writer_rx.size());
    comm_->writer_rx.for_each_waiting(h);
    h(comm_->writer_held.size());
    for (const auto& m : comm_->writer_held) h(m);
    for (std::size_t i = 0; i < 3; ++i) {
        h(comm_->decoder_rx[i].size());
        comm_->decoder_rx[i].for_each_waiting(h);
        h(comm_->decoder_held[i].size());
        for (const auto& m : comm_->decoder_held[i]) h(m);
        DecoderAccess::each_field(*decoders_[i], h);
    }
    WriterAccess::each_field(*writer_, h);
    for (const double until : stalled_until_) h(until);
    return h.hash;
}

// What is heard in the block the writer just wrote: a message only over music at the ducking
// volume, and a song that leaves never louder than it was.
std::optional<std::string> EngineModel::check_heard() {
    if (auto late = late_message()) return late;
    if (auto cut = song_cut_off()) return cut;
    if (watch_->block.empty() || watch_->checked == watch_->written) return std::nullopt;
    watch_->checked = watch_->written;
    // Two songs are heard together only for a crossfade: the next one fades in while the one
    // before fades out (or, shorter than the crossfade, ends first).
    const std::string song0(DecoderAccess::song_title(*decoders_[0])),
        song1(DecoderAccess::song_title(*decoders_[1]));
    // (A song replayed by previous-song is on both decoders: one tone, which tells them apart
    // from neither.)
    const bool same_song = song0 == song1;
    if (!song0.empty() && !song1.empty() && !same_song && heard(song0) > level_margin &&
        heard(song1) > level_margin) {
        overlap_ += block_seconds;
        coverage_.evaluated["two songs are heard together no longer than a crossfade"].insert(
            state_);
        if (overlap_ > longest_overlap_) {
            return fmt::format("songs {} and {} are heard together for {:.2f} s", song0, song1,
                               overlap_);
        }
    } else {
        overlap_ = 0.0;
    }
    const Decoder& message = *decoders_[message_decoder];
    if (message.is_active() &&
        heard(std::string(DecoderAccess::song_title(message))) > heard_level) {
        coverage_.evaluated["a message is heard only over music at the ducking volume"].insert(
            state_);
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string title(DecoderAccess::song_title(*decoders_[i]));
            if (title.empty()) continue;
            // A song replayed on both music decoders sounds twice, each at the ducked level.
            const double ducked = static_cast<double>(ducked_to_.value_or(duck_asked_)) *
                                  (same_song ? 2 : 1);
            if (heard(title) > ducked + level_margin) {
                return fmt::format("message {} is heard over song {} at {:.2f} of its level",
                                   DecoderAccess::song_title(message), title, heard(title));
            }
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        if (same_song) {
            last_heard_[i].reset();
        } else if (WriterAccess::decoder_active(*writer_, i) && !title.empty()) {
            last_heard_[i] = {title, heard(title)};
        }
    }
    // A song's level rises only under a ramp of the volume (a duck, its end, a new volume).
    if (data_.message_playing || !data_.pending_messages.empty()) last_level_change_ = seconds();
    const bool steady_volume = !data_.message_playing && data_.pending_messages.empty() &&
                               seconds() > last_level_change_ + ramp_seconds + block_seconds;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        // A late decoder's block is missing from the mix: its level there says nothing.
        if (!WriterAccess::decoder_active(*writer_, i)) continue;
        if (!steady_volume || data_.leaving[i] == Leaving::No || title.empty() || same_song) {
            leaving_level_[i].reset();
            continue;
        }
        coverage_.evaluated["a song that leaves never gets louder"].insert(state_);
        const double level = heard(title);
        if (leaving_level_[i] && leaving_level_[i]->first == title &&
            level > leaving_level_[i]->second + level_margin) {
            return fmt::format("song {}, told to leave, rose from {:.2f} to {:.2f} of its level",
                               title, leaving_level_[i]->second, level);
        }
        if (!leaving_level_[i] || leaving_level_[i]->first != title ||
            level < leaving_level_[i]->second) {
            leaving_level_[i] = {title, level};
        }
    }
    return std::nullopt;
}

// A song that ends is at most a quarter of its level in its last block: its fade-out, or a
// fade that goes on after a pause, brings it down first. It has ended once the writer's part of
// its decoder is over and the decoder neither plays nor holds it paused.
std::optional<std::string> EngineModel::song_cut_off() {
    for (std::size_t i = 0; i < 2; ++i) {
        if (!last_heard_[i] || WriterAccess::decoder_active(*writer_, i)) continue;
        const Decoder& d = *decoders_[i];
        const auto& [title, level] = *last_heard_[i];
        if (DecoderAccess::song_title(d) == title && (d.is_active() || DecoderAccess::is_paused(d)))
            continue;
        coverage_.evaluated["a song ends from at most a quarter of its level"].insert(state_);
        if (level > end_level) {
            return fmt::format("song {} ended from {:.2f} of its level", title, level);
        }
        last_heard_[i].reset();
    }
    return std::nullopt;
}

// Each message goes to the message decoder within the duck's ramp of being asked, or of the end
// of the message before it, whatever the music does. (When it is heard then is the message
// decoder's own pace, which the scheduler chooses.)
std::optional<std::string> EngineModel::late_message() {
    if (!data_.message_playing && !message_on_decoder_.empty()) {
        message_on_decoder_.clear();
        message_free_at_ = seconds();
    }
    if (messages_.empty()) return std::nullopt;
    const AskedMessage& next = messages_.front();
    const bool waits = std::any_of(data_.pending_messages.begin(), data_.pending_messages.end(),
                                   [&](const MediaCore& m) { return m.title == next.title; });
    if (next.taken && !waits && message_on_decoder_.empty()) {
        message_on_decoder_ = next.title;
        messages_.pop_front();
        return std::nullopt;
    }
    // Its turn comes when the message before it has ended. Only the default scheduler is fair
    // to every thread: a free choice of steps may leave the controller waiting as long as it
    // likes, so the time is judged only while that one runs.
    if (!message_on_decoder_.empty() || !fair_since_) return std::nullopt;
    coverage_.evaluated["a message goes to its decoder within the duck's ramp"].insert(state_);
    const double since = std::max({next.asked, message_free_at_, *fair_since_});
    if (seconds() > since + ramp_seconds + 0.5) {
        return fmt::format("message {} still waits {:.2f} s after its turn", next.title,
                           seconds() - since);
    }
    return std::nullopt;
}

std::optional<std::string> EngineModel::violation() {
    state_ = state_hash();
    coverage_.states.insert(state_);
    const auto fill = [&](const char* name, std::size_t n) {
        auto& f = entry(coverage_.fullest, name);
        f = std::max(f, n);
    };
    fill("wakes", WriterAccess::wakes_waiting(*writer_));
    fill("writer reports", comm_->writer_rx.size());
    for (std::size_t i = 0; i < 3; ++i) {
        fill("commands", DecoderAccess::commands_waiting(*decoders_[i]));
        fill("decoder events", comm_->decoder_rx[i].size());
        fill("blocks", WriterAccess::messages_waiting(*writer_, i));
    }
    const auto evaluate = [&](const char* name) {
        entry(coverage_.evaluated, name).insert(state_);
    };

    evaluate("the writer runs exactly while a decoder's part is active");
    bool any_active = false;
    for (std::size_t i = 0; i < 3; ++i)
        any_active = any_active || WriterAccess::decoder_active(*writer_, i);
    if ((WriterAccess::state_kind(*writer_) == WriterStateKind::Running) != any_active) {
        return "the writer runs without an active decoder, or does not run with one";
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        if (quiet_for_writer(i)) {
            evaluate("the writer's part of a decoder follows the decoder");
            if (WriterAccess::decoder_sounding(*writer_, i) != d.is_active()) {
                return fmt::format("the writer's part of decoder {} disagrees with the decoder", i);
            }
        }
        if (!controller_quiet_with(i)) continue;
        evaluate("the controller knows what each decoder holds");
        if (i == message_decoder) {
            if (data_.message_playing != d.is_active()) {
                return "the controller's message_playing disagrees with the message decoder";
            }
        } else if (data_.holds_song[i] != (d.is_active() || DecoderAccess::is_paused(d))) {
            return fmt::format("the controller's holds_song[{}] disagrees with decoder {}", i, i);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!controller_quiet_with(i)) continue;
        // The message decoder, and the music outside a duck, play at the volume asked last; the
        // ducked music at the ducking volume asked before the duck.
        evaluate("each decoder plays at the volume asked, the music under a duck at its level");
        const float asked = i != message_decoder && ducked_to_ ? *ducked_to_ : volume_asked_;
        const float level = DecoderAccess::level_asked(*decoders_[i]);
        if (level != asked) {
            return fmt::format("decoder {} plays at {:.2f} while {:.2f} was asked", i, level,
                               asked);
        }
    }
    const std::size_t cur = data_.current_decoder;
    if (controller_quiet_with(cur)) {
        evaluate("the controller is paused exactly when the current decoder is");
        // A pause outlives a song that ended before the decoder took it: the player stays
        // paused with no song held.
        if ((paused() && data_.current_holds_song()) != DecoderAccess::is_paused(*decoders_[cur])) {
            return "the controller is paused exactly when the current decoder is not";
        }
    }
    if (controller_quiet_with(0) && controller_quiet_with(1)) {
        if (data_.state() == PlayerState::Playing && data_.leaving[cur] == Leaving::No) {
            evaluate("the reads name the playing song and the next");
            const std::string reads = mirror_.current ? mirror_.current->title : "";
            if (reads != DecoderAccess::song_title(*decoders_[cur])) {
                return fmt::format("the reads name {} while decoder {} plays {}", reads, cur,
                                   DecoderAccess::song_title(*decoders_[cur]));
            }
            const std::string next = data_.queue->with_lock(
                [](const queue::MediaQueue& q) -> std::string {
                    return q.upcoming.empty() ? "" : q.upcoming.front().title;
                });
            const std::string next_read = mirror_.upcoming.empty() ? ""
                                                                   : mirror_.upcoming.front().title;
            if (next_read != next) {
                return fmt::format("the reads name {} as the next song while {} comes next",
                                   next_read, next);
            }
        }
    }
    if (controller_quiet_with(0) && controller_quiet_with(1) &&
        data_.state() == PlayerState::Playing && data_.leaving[cur] == Leaving::Skip) {
        // A skipped song fades out as the engine's current item, while the reads already name
        // the song after it, and the one after that as the next.
        evaluate("the reads name the two songs after a skipped one");
        const auto [after, then] = data_.queue->with_lock([](const queue::MediaQueue& q) {
            const auto at = [&q](std::size_t k) {
                return k < q.upcoming.size() ? q.upcoming[k].title : std::string();
            };
            return std::pair{at(0), at(1)};
        });
        const std::string reads = mirror_.current ? mirror_.current->title : "";
        const std::string next_read = mirror_.upcoming.empty() ? ""
                                                               : mirror_.upcoming.front().title;
        if (reads != after || next_read != then) {
            return fmt::format(
                "as a skipped song fades out the reads name '{}' then '{}', while "
                "'{}' then '{}' come",
                reads, next_read, after, then);
        }
    }
    if (quiet()) {
        evaluate("the player is never idle with songs waiting");
        const bool holds = decoders_[0]->is_active() || DecoderAccess::is_paused(*decoders_[0]) ||
                           decoders_[1]->is_active() || DecoderAccess::is_paused(*decoders_[1]);
        const bool songs_wait = data_.queue->with_lock(
            [](const queue::MediaQueue& q) { return !q.upcoming.empty(); });
        if (!holds && songs_wait && !paused()) {
            return "the player is idle while songs wait in the queue";
        }
    }
    return check_heard();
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

namespace {

// Runs the scenario once; `choose(n)` picks one of n possible steps.
std::optional<std::string> run_order(const OrderScenario& sc,
                                     const std::function<std::size_t(std::size_t)>& choose,
                                     std::vector<std::string>& trace, Coverage& coverage) {
    EngineModel m(sc.fade_in, sc.fade_out, sc.crossfade);
    // The model counts into the exploration's coverage itself: most of what an order reaches was
    // reached before, and a set of the order's own, merged after, would hold each of its states
    // once more.
    m.coverage() = std::move(coverage);
    std::string why;
    const auto fail = [&](const std::string& what) {
        coverage = std::move(m.coverage());
        return fmt::format("{} ({}); {}; after: {}", what, why, m.describe(),
                           fmt::join(trace, ", "));
    };
    const auto play_for = [&](double s) {
        const double from = m.seconds();
        return m.run_until([&] { return m.seconds() >= from + s; }, s + 1, why);
    };
    for (const Command& song : sc.songs) m.give(song);
    if (!play_for(sc.lead_in)) return fail("the lead-in did not play");
    for (const Command& c : sc.commands) {
        if (c.after > 0 && !play_for(c.after)) return fail("the commands' gaps did not play");
        m.give(c);
    }
    for (std::size_t k = 0; k < sc.window; ++k) {
        const auto steps = m.enabled();
        if (steps.empty()) {
            if (m.quiet()) break;
            why = "every thread waits: a wait cycle";
            return fail("the threads stopped");
        }
        const Step step = steps[choose(steps.size()) % steps.size()];
        trace.push_back(step.name());
        if (auto failure = m.take(step)) {
            why = *failure;
            return fail("a thread waits");
        }
        if (auto v = m.violation()) {
            why = *v;
            return fail("an invariant broke");
        }
    }
    // The closing checks, from whatever the scenario left: the songs still queued play out and a
    // song pushed now is heard after them, alone once its crossfade is over; Pause silences it,
    // Play brings it back, and a message is heard over it.
    const auto step_on = [&](const char* what, const std::function<bool()>& done, double s) {
        return m.run_until(done, s, why) ? std::optional<std::string>() : fail(what);
    };
    // The scenario's commands are taken first, so that a pause among them is seen.
    if (!m.run_until([&] { return m.commands_waiting() == 0; }, 1.0, why)) {
        return fail("the commands are not taken");
    }
    // A Pause taken while the music played leaves it paused and silent, whatever song ended
    // meanwhile.
    if (m.pause_held()) {
        // What is in flight plays out, and the writer drains to sleep.
        if (!m.run_until([] { return false; }, 2.0 + sc.fade_out, why) &&
            why != "not reached in time" && why != "nothing more happens") {
            return fail("the paused player does not hold together");
        }
        if (!m.paused() || m.sounding_songs() > 0) {
            why = "a song plays";
            return fail("a pause taken while playing does not hold");
        }
    }
    if (m.paused()) m.give({"Play"});
    m.give({"Push Z", 8.0});
    if (auto f = step_on(
            "the queued songs and a song pushed after them are not heard",
            [&] { return m.heard("Z") > heard_level && m.sounding_songs() == 1 && m.playing(); },
            m.queued_seconds() + 8.0 + 2.0 * sc.fade_in)) {
        return f;
    }
    m.give({"Pause"});
    if (auto f = step_on(
            "pause does not silence the music",
            [&] { return m.heard("Z") == 0.0 && m.player_paused(); }, 2.0)) {
        return f;
    }
    m.give({"Play"});
    if (auto f = step_on(
            "play does not bring the music back", [&] { return m.heard("Z") > 0.05; }, 2.0)) {
        return f;
    }
    m.give({"Msg Y", 0.5});
    if (auto f = step_on(
            "a message is not heard", [&] { return m.heard("Y") > heard_level; },
            2.0 + ramp_seconds)) {
        return f;
    }
    coverage = std::move(m.coverage());
    return std::nullopt;
}

// Runs one order again with the engine's records captured, and gives them (all but the per-frame
// ones) for the failure's report.
std::string records_of(const OrderScenario& sc,
                       const std::function<std::size_t(std::size_t)>& choose) {
    const auto previous = common::log::current_logger();
    const auto logger = test_support::CaptureLogger::install();
    std::vector<std::string> trace;
    Coverage ignored;
    (void)run_order(sc, choose, trace, ignored);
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
            const std::mt19937 at_start = rng;
            auto failure = run_order(
                sc, [&](std::size_t n) { return rng() % n; }, trace, result.coverage);
            ++result.orders;
            if (failure) {
                std::mt19937 replay = at_start;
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
            sc,
            [&](std::size_t n) {
                const std::size_t k = chosen.size();
                const std::size_t c = k < prefix.size() ? prefix[k] : 0;
                chosen.push_back(c);
                fanout.push_back(n);
                return c;
            },
            trace, result.coverage);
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
        result.exhausted = j == 0;
        if (result.exhausted || result.orders >= max_orders) return result;
        prefix.assign(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(j));
        ++prefix.back();
    }
}

}  // namespace vellplayer::testing
