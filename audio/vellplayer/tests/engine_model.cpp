/*
 * Builds the engine model and reads its state for the checks. The constructor wires the real
 * controller handlers, three decoders and the writer through channels that no thread reads, and
 * sets a shared virtual clock that the decoders and the writer read. It then pushes each decoder's
 * settings through to an empty command channel. Step::name labels steps for traces, and Coverage
 * merges the state hashes with their invariant bits and reports them sorted by name. The accessors
 * at the end read controller, decoder and writer state, and quiet combines them into whether
 * anything is in flight; the queue's snapshots reach mirror_ only through drain_queue_updates.
 */
#include "engine_model.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine_model_media.hpp"
#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_access.hpp"

namespace vellplayer::testing {

using namespace player_backend;

namespace {

using WriterAccess = AlsaWriterTestAccess;
using DecoderAccess = DecoderTestAccess;
// Local copies of the model's channel sizes, used by the constructor and named in Coverage::text's
// report.
constexpr std::size_t capacity = EngineModel::capacity;
constexpr std::size_t event_capacity = EngineModel::event_capacity;

// Beyond the fades, two songs overlap by the blocks on their way to the writer and the steps of
// the fades' levels.
constexpr double overlap_margin = 0.25;

}  // namespace

std::string Step::name() const {
    // Maps the controller's input numbering: 0 is the player, 1 the writer, and from first_decoder
    // on the decoders, so index 3 gives "decoder 1".
    const auto input = [this]() -> std::string {
        if (index == player) return "player";
        if (index == writer) return "writer";
        return fmt::format("decoder {}", index - first_decoder);
    };
    switch (kind) {
        case Kind::ControllerTakes: return fmt::format("controller takes from {}", input());
        case Kind::ControllerTakesEvents:
            return fmt::format("controller waits for room towards {} and takes its events",
                               input());
        // Decoder steps carry the decoder's own number in index, not an input number, so no
        // first_decoder offset is taken here.
        case Kind::DecoderCommand: return fmt::format("decoder {} takes a command", index);
        case Kind::DecoderFrame: return fmt::format("decoder {} sends a block", index);
        case Kind::WriterPass: return "writer passes";
    }
    // Reached only when kind holds a value outside the enumerators.
    return "?";
}

namespace {

// Indexed by Invariant.
constexpr std::string_view invariant_names[] = {
    "the writer runs exactly while a decoder's part is active",
    "the writer's part of a decoder follows the decoder",
    "the controller knows what each decoder holds",
    "each decoder plays at the volume asked, the music under a duck at its level",
    "the controller is paused exactly when the current decoder is",
    "the reads name the playing song and the next",
    "the reads name the two songs after a skipped one",
    "the player is never idle with songs waiting",
    "two songs are heard together no longer than a crossfade",
    "a message is heard only over music at the ducking volume",
    "a song that leaves never gets louder",
    "a song ends from at most a quarter of its level",
    "a message goes to its decoder within the duck's ramp",
};
// These asserts keep the name table, the enum's last enumerator and invariant_count in step, and
// keep the bits within Coverage's std::uint16_t.
static_assert(std::size(invariant_names) == invariant_count);
static_assert(static_cast<std::size_t>(Invariant::MessageOnTime) + 1 == invariant_count);
static_assert(invariant_count <= 16, "a state's invariants are bits of a std::uint16_t");

// Indexed by ChannelKind.
constexpr std::string_view channel_kind_names[] = {"blocks", "commands", "decoder events", "wakes",
                                                   "writer reports"};
static_assert(std::size(channel_kind_names) == channel_kind_count);
static_assert(static_cast<std::size_t>(ChannelKind::WriterReports) + 1 == channel_kind_count);

// The indices of `names`, in the order of the names.
template <std::size_t N>
std::array<std::size_t, N> by_name(const std::string_view (&names)[N]) {
    // Sorts indices rather than names, so each entry still points at its table slot; names {"b",
    // "a"} give {1, 0}.
    std::array<std::size_t, N> order{};
    for (std::size_t k = 0; k < N; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}

}  // namespace

void Coverage::merge(const Coverage& other) {
    // A state seen in both keeps the union of the invariants evaluated in either; a state new to
    // this one takes other's bits, since operator[] starts it at zero.
    for (const auto& [hash, evaluated] : other.states) states[hash] |= evaluated;
    for (std::size_t k = 0; k < channel_kind_count; ++k) {
        // A kind that other never recorded leaves this one untouched; otherwise the larger of the
        // two fullest counts is kept, with an unrecorded one here counting as 0.
        if (other.fullest[k]) fullest[k] = std::max(fullest[k].value_or(0), *other.fullest[k]);
    }
}

// The invariants and the channels by name, each invariant that was evaluated with the count of
// states it was evaluated in.
std::string Coverage::text() const {
    std::array<std::size_t, invariant_count> evaluated_in{};
    for (const auto& [hash, evaluated] : states) {
        // Each state adds one per set bit, so a state with bits 0b101 counts towards invariants 0
        // and 2.
        for (std::size_t k = 0; k < invariant_count; ++k) evaluated_in[k] += (evaluated >> k) & 1u;
    }
    std::string out = fmt::format("{} distinct states; invariants evaluated in", states.size());
    for (const std::size_t k : by_name(invariant_names)) {
        // Invariants that no state evaluated are left out of the report.
        if (evaluated_in[k] > 0) {
            out += fmt::format("\n    {:>6} states: {}", evaluated_in[k], invariant_names[k]);
        }
    }
    out += fmt::format("\n  fullest channels (of {}, decoder events of {}):", capacity,
                       event_capacity);
    for (const std::size_t k : by_name(channel_kind_names)) {
        if (fullest[k]) out += fmt::format(" {} {};", channel_kind_names[k], *fullest[k]);
    }
    return out;
}

// longest_overlap_ allows the longer of the fade-out and the crossfade, plus the fade-in and the
// margin; fades of 1, 2 and 3 seconds give 3 + 1 + 0.25 = 4.25.
EngineModel::EngineModel(double fade_in, double fade_out, double crossfade)
    : clock_(std::make_shared<Instant>(Clock::now())),
      start_(*clock_),
      watch_(std::make_shared<Watch>()),
      longest_overlap_(std::max(fade_out, crossfade) + fade_in + overlap_margin) {
    // data_ is created first, because the levels asked are read from its defaults.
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
    // Every decoder and the writer get this reader of the shared clock, so moving *clock_ moves
    // time for all of them; the captured shared_ptr keeps the clock alive with the function.
    const NowFn now = [clock = clock_] { return *clock; };
    // Decoder i keeps the sending ends of its blocks and events and the receiving end of its
    // commands; the other ends replace slot i of the arrays handed to the writer and the
    // controller.
    for (std::size_t i = 0; i < 3; ++i) {
        auto [f_tx, f_rx] = common::channel<DecoderWriterMsg>(capacity);
        auto [c_tx, c_rx] = common::channel<ControllerDecoderMsg>(capacity);
        // Events keep the engine's capacity, while blocks and commands get the model's small one,
        // so those can fill.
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
    (void)WriterAccess::update_hardware_params(*writer_);
    WriterAccess::set_timing(*writer_, now, Duration::zero());
    // On each block handed to the device, the watch stores the block and clears the cached levels,
    // so heard recomputes them for the new block and counts it as written.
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
    // The fades go through the real player handler, which queues the matching commands on the
    // decoders' channels.
    handle_player_msg(player_cmd::SetFadeIn{seconds_of(fade_in)}, *comm_, data_);
    handle_player_msg(player_cmd::SetFadeOut{seconds_of(fade_out)}, *comm_, data_);
    handle_player_msg(player_cmd::SetCrossfade{seconds_of(crossfade)}, *comm_, data_);
    for (auto& d : decoders_) {
        // Each decoder takes every waiting command now, so that exploration starts with empty
        // command channels; a failed command ends construction with an exception.
        while (DecoderAccess::commands_waiting(*d) > 0) {
            if (!DecoderAccess::take_command(*d))
                throw std::runtime_error("a decoder failed its settings");
        }
    }
}

EngineModel::~EngineModel() = default;

void EngineModel::drain_queue_updates() {
    // Empties the channel and keeps only the latest Snapshot's queue; any other message kind is
    // dropped.
    for (auto m = queue_rx_->try_recv(); m; m = queue_rx_->try_recv()) {
        if (auto* s = std::get_if<mirror_msg::Snapshot>(&*m)) mirror_ = s->queue;
    }
}

double EngineModel::seconds() const {
    // Seconds of sound on the virtual clock since construction.
    return std::chrono::duration<double>(*clock_ - start_).count();
}

double EngineModel::heard(const std::string& title) const {
    // The first ask for a title within a block computes its tone share, and later asks reuse it
    // until the watch clears the map for the next block.
    auto [it, fresh] = watch_->levels.try_emplace(title, 0.0);
    if (fresh) it->second = tone_share(watch_->block, title);
    return it->second;
}

std::size_t EngineModel::sounding_songs() const {
    std::size_t n = 0;
    // Only decoders 0 and 1 are counted, leaving out the message decoder.
    for (std::size_t i = 0; i < 2; ++i) n += decoders_[i]->is_active() ? 1 : 0;
    return n;
}

bool EngineModel::heard_music() const {
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        // A decoder with no song has an empty title and is skipped; a song counts as heard only
        // above level_margin.
        if (!title.empty() && heard(title) > level_margin) return true;
    }
    return false;
}

bool EngineModel::playing() const { return data_.state() == PlayerState::Playing; }

bool EngineModel::paused() const { return data_.state() == PlayerState::Paused; }

// The commands offered by give and not yet taken by the controller.
std::size_t EngineModel::commands_waiting() const { return comm_->player_rx.size(); }

bool EngineModel::player_paused() const {
    // True when either music decoder is paused.
    return DecoderAccess::is_paused(*decoders_[0]) || DecoderAccess::is_paused(*decoders_[1]);
}

double EngineModel::queued_seconds() const {
    double total = 0.0;
    // Adds each item's full duration, not its remaining part, which is why the result is an upper
    // bound.
    const auto add = [&](const MediaCore& item) {
        total += std::chrono::duration<double>(item.media->get_duration()).count();
    };
    // Reads the engine queue under its lock, counting the upcoming songs together with the current
    // and fading-in ones when present.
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
    // Checks both directions: commands still waiting at the decoder, events still in its channel,
    // and events the controller took out and holds.
    return DecoderAccess::commands_waiting(*decoders_[i]) == 0 &&
           comm_->decoder_rx[i].size() == 0 && comm_->decoder_held[i].empty();
}

bool EngineModel::quiet_for_writer(std::size_t i) const {
    return WriterAccess::messages_waiting(*writer_, i) == 0;
}

bool EngineModel::quiet() const {
    for (std::size_t i = 0; i < 3; ++i) {
        // Every decoder must be quiet both towards the controller and towards the writer.
        if (!controller_quiet_with(i) || !quiet_for_writer(i)) return false;
    }
    // Beyond the decoders, the player's commands, the writer's reports, the reports the controller
    // holds and the wakes waiting at the writer must all be empty.
    return comm_->player_rx.size() == 0 && comm_->writer_rx.size() == 0 &&
           comm_->writer_held.empty() && WriterAccess::wakes_waiting(*writer_) == 0;
}

}  // namespace vellplayer::testing
