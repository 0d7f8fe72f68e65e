// The model's state, field by field: one list of fields (each_field) that the state's hash and
// the failure report's description both walk, so that neither leaves out what the other shows.

#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine_model.hpp"
#include "engine_model_media.hpp"
#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_access.hpp"

namespace vellplayer::testing {

using namespace player_backend;

namespace {

using WriterAccess = AlsaWriterTestAccess;
using DecoderAccess = DecoderTestAccess;

// Mixes the values of a state into one number, one call per value. Instants count from the
// model's start, so that a state reached again in another run (another engine) hashes alike.
struct StateHasher {
    Instant origin;
    std::size_t hash = 0;

    void mix(std::size_t v) { hash ^= v + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); }

    // A named field of the model's list: its name tells nothing about the state.
    template <typename T>
    void operator()(std::string_view, const T& v) {
        (*this)(v);
    }
    template <typename T>
    void operator()(std::string_view, std::size_t, const T& v) {
        (*this)(v);
    }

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
    // A list by its length and each element.
    template <typename T>
    void operator()(const std::deque<T>& list) {
        mix(list.size());
        for (const T& v : list) (*this)(v);
    }
    // A channel by the messages waiting in it.
    template <typename T>
    void operator()(const common::Receiver<T>& rx) {
        mix(rx.size());
        rx.for_each_waiting(*this);
    }
    // A command the test gave, by its text.
    void operator()(const Command& c) {
        (*this)(std::string_view(c.text));
        (*this)(c.seconds);
    }
    void operator()(const Decoder& d) { DecoderAccess::each_field(d, *this); }
    void operator()(const AlsaWriter& w) { WriterAccess::each_field(w, *this); }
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

std::string_view name_of(PlayerState s) {
    switch (s) {
        case PlayerState::Paused: return "Paused";
        case PlayerState::Playing: return "Playing";
        case PlayerState::Idle: return "Idle";
        case PlayerState::Crossfading: return "Crossfading";
    }
    return "?";
}

std::string_view name_of(WriterStateKind s) {
    switch (s) {
        case WriterStateKind::Asleep: return "Asleep";
        case WriterStateKind::Running: return "Running";
        case WriterStateKind::Draining: return "Draining";
        case WriterStateKind::Awake: return "Awake";
    }
    return "?";
}

// Writes the fields of the model's list as "name value" pairs, for a failure's report: values
// short enough to read in one line (a channel or held events by their count, a song by its title).
struct StateDescriber {
    Instant origin;
    const AlsaWriter& writer;
    std::string text;
    std::size_t index = 0;  // of the field being written, where it has one

    template <typename T>
    void operator()(std::string_view name, const T& v) {
        text += fmt::format("; {} {}", name, value(v));
    }
    template <typename T>
    void operator()(std::string_view name, std::size_t i, const T& v) {
        index = i;
        text += fmt::format("; {} {} {}", name, i, value(v));
    }

    template <typename T>
    requires std::is_arithmetic_v<T> std::string value(T v) { return fmt::format("{}", v); }
    std::string value(Leaving v) { return fmt::format("{}", static_cast<int>(v)); }
    std::string value(Instant t) {
        if (t == Instant{}) return "-";
        return fmt::format("{:.3f} s", std::chrono::duration<double>(t - origin).count());
    }
    std::string value(const MediaCore& item) { return item.title; }
    std::string value(const std::optional<MediaCore>& item) { return item ? item->title : "-"; }
    std::string value(const std::deque<MediaCore>& items) {
        std::vector<std::string_view> titles;
        for (const MediaCore& item : items) titles.emplace_back(item.title);
        return fmt::format("[{}]", fmt::join(titles, " "));
    }
    std::string value(const std::deque<Command>& commands) {
        std::vector<std::string_view> texts;
        for (const Command& c : commands) texts.emplace_back(c.text);
        return fmt::format("[{}]", fmt::join(texts, ", "));
    }
    template <typename... M>
    std::string value(const std::deque<std::variant<M...>>& held) {
        return fmt::format("{}", held.size());
    }
    template <typename T>
    std::string value(const common::Receiver<T>& rx) {
        return fmt::format("{}", rx.size());
    }
    std::string value(const queue::MediaQueue& q) {
        return fmt::format("{} then {}", value(q.current),
                           q.upcoming.empty() ? "-" : q.upcoming.front().title);
    }
    std::string value(const Decoder& d) {
        return fmt::format(
            "{}{} at {} part {} commands {} blocks {}",
            d.is_active() ? "plays " : (DecoderAccess::is_paused(d) ? "paused " : "free"),
            DecoderAccess::song_title(d), DecoderAccess::frames_played(d),
            WriterAccess::decoder_part_in_use(writer, index) ? "on" : "off",
            DecoderAccess::commands_waiting(d), WriterAccess::messages_waiting(writer, index));
    }
    std::string value(const AlsaWriter& w) {
        return fmt::format("{} with {} wakes", name_of(WriterAccess::state_kind(w)),
                           WriterAccess::wakes_waiting(w));
    }
};

}  // namespace

// The whole state, field by field: every field of the controller, the decoders and the writer,
// the engine queue and the reads, every message in flight (the commands by the text the test
// gave), and the stalls the test set, which decide when a decoder can move.
template <typename Visit>
void EngineModel::each_field(Visit& visit) const {
    visit("clock", *clock_);
    const ControllerData& c = data_;
    visit("current", c.current_decoder);
    visit("volume", c.volume);
    visit("ducking volume", c.ducking_volume);
    visit("pending messages", c.pending_messages);
    for (std::size_t i = 0; i < 2; ++i) {
        visit("holds song", i, c.holds_song[i]);
        visit("heard", i, c.heard[i]);
        visit("leaving", i, c.leaving[i]);
        visit("overtaken", i, c.overtaken[i]);
        visit("song epoch", i, c.song_epoch[i]);
        visit("volume sent", i, c.volume_sent[i]);
        visit("volume confirmed", i, c.volume_confirmed[i]);
    }
    visit("pause sent", c.pause_sent);
    visit("after pause", c.after_pause);
    visit("crossfade waiting", c.crossfade_waiting);
    visit("message playing", c.message_playing);
    visit("waiting from", c.waiting_from);
    visit("crossfade deferred", c.crossfade_deferred);
    visit("volume requests", c.volume_requests);
    visit("ducked", c.ducked);
    visit("writer asleep", c.writer_asleep);
    c.queue->with_lock([&](const queue::MediaQueue& q) { visit("queue", q); });
    visit("reads", mirror_);
    visit("commands given", given_);
    visit("writer reports", comm_->writer_rx);
    visit("writer reports held", comm_->writer_held);
    for (std::size_t i = 0; i < 3; ++i) {
        visit("decoder events", i, comm_->decoder_rx[i]);
        visit("decoder events held", i, comm_->decoder_held[i]);
        visit("decoder", i, *decoders_[i]);
    }
    visit("writer", *writer_);
    for (std::size_t i = 0; i < 3; ++i) visit("stalled until", i, stalled_until_[i]);
}

std::size_t EngineModel::state_hash() const {
    StateHasher h{start_};
    each_field(h);
    return h.hash;
}

std::string EngineModel::describe() const {
    StateDescriber d{start_, *writer_, fmt::format("controller {}", name_of(data_.state()))};
    each_field(d);
    return d.text;
}

}  // namespace vellplayer::testing
