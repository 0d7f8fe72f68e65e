/*
 * Implements the decoder test helpers: a gate that holds each fake decode until the test releases
 * it, a fake media item that yields constant-level frames, short names for messages, and a harness
 * that drives one decoder directly. The harness keeps the command sender and the event and writer
 * receivers, gives the decoder the other ends plus a clock it shares, and calls the decoder's
 * steps through the test access instead of its thread loop. The draining helpers empty a receiver
 * in arrival order, so each call returns only what arrived since the previous one.
 */
#include "player_backend/decoder_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <variant>

#include "media/output_format.hpp"
#include "player_backend/decoder_test_access.hpp"
#include "player_backend/message_names.hpp"

namespace vellplayer::player_backend::testing {

using DecoderAccess = DecoderTestAccess;

// The entry is counted and waiters are woken before blocking, so wait_entered sees a decode that
// is still held; each pass uses up one permit.
void DecodeGate::pass() {
    std::unique_lock lk(m);
    ++entered;
    cv.notify_all();
    cv.wait(lk, [&] { return permits > 0; });
    --permits;
}

void DecodeGate::release(std::size_t n) {
    std::lock_guard lk(m);
    permits += n;
    cv.notify_all();
}

// Waits at most ten seconds and returns false if fewer than n decodes began, so a stuck decoder
// fails the test instead of hanging it.
bool DecodeGate::wait_entered(std::size_t n) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered >= n; });
}

FakeMedia::FakeMedia(Duration duration, std::size_t frames, std::int16_t level,
                     std::shared_ptr<DecodeGate> gate)
    : duration_(duration), frames_(frames), level_(level), gate_(std::move(gate)) {}

std::unique_ptr<media::Media> FakeMedia::clone_box() const {
    return std::make_unique<FakeMedia>(*this);
}

// Only this copy's position is dropped; the next get_next_frame starts it again at zero.
void FakeMedia::reset_decoder() {
    position_.reset();
    ++*resets;
}

// The gate comes before any position change, so a held decode has not yet moved the item; after
// `frames` frames it returns nullopt.
std::optional<media::Frame> FakeMedia::get_next_frame() {
    if (gate_) gate_->pass();
    if (!position_) position_ = std::make_shared<std::size_t>(0);
    if (*position_ >= frames_) return std::nullopt;
    ++*position_;
    return media::Frame(frame_samples, level_);
}

media::MediaCore fake_item(const std::string& title, Duration duration, std::size_t frames,
                           std::shared_ptr<DecodeGate> gate) {
    return media::MediaCore(
        std::make_unique<FakeMedia>(duration, frames, test_level, std::move(gate)),
        media::MediaType::Song, title, {}, 44100, 2);
}

std::string name(const DecoderControllerMsg& msg) {
    return std::visit(
        [](const auto& m) -> std::string {
            using Message = std::decay_t<decltype(m)>;
            // A message with a title field is named with it, such as "SongStarted(A)".
            if constexpr (requires { m.title; }) {
                return std::string(Message::name) + "(" + m.title + ")";
            } else {
                return std::string(Message::name);
            }
        },
        msg);
}

// Data without its samples; the rest as their debug forms.
std::string name(const DecoderWriterMsg& msg) {
    if (std::holds_alternative<block_msg::Data>(msg)) {
        return std::string(message_name(msg));
    }
    return debug(msg);
}

DecoderHarness::DecoderHarness(std::size_t id, std::size_t capacity)
    : t0_(Instant{} + std::chrono::hours(1)), clock_(std::make_shared<Instant>(t0_)) {
    auto [ctl_tx, ctl_rx] = common::channel<DecoderControllerMsg>(capacity);
    auto [cmd_tx, cmd_rx] = common::channel<ControllerDecoderMsg>(capacity);
    auto [wr_tx, wr_rx] = common::channel<DecoderWriterMsg>(capacity);
    commands_.emplace(std::move(cmd_tx));
    events_.emplace(std::move(ctl_rx));
    writer_.emplace(std::move(wr_rx));
    // The decoder reads the shared clock, so at() moves its time without calling into it.
    decoder_ = std::make_unique<Decoder>(
        DecoderChannels{id, std::move(ctl_tx), std::move(cmd_rx), std::move(wr_tx), queue},
        [clock = clock_] { return *clock; });
}

void DecoderHarness::command(ControllerDecoderMsg msg) {
    auto handled = DecoderAccess::handle_controller_msg(*decoder_, std::move(msg));
    ASSERT_TRUE(handled.has_value()) << message(handled.error());
}

int DecoderHarness::shaped_level() {
    // play_to may have ended the song already.
    if (!decoder_->is_active()) return ended;
    // Four samples make two stereo frames; the first sample of the result is the shaped level.
    auto frame = DecoderAccess::process_frame(*decoder_, media::Frame(4, test_level));
    EXPECT_TRUE(frame.has_value());
    return frame && *frame ? (**frame)[0] : ended;
}

void DecoderHarness::play_to(Duration position) {
    // Whole frames at the output rate, rounded up, so the song stands at or just past `position`.
    const auto rate = static_cast<std::uint64_t>(media::output_rate);
    const auto nanos = static_cast<std::uint64_t>(position.count());
    // Rounds up, so with a rate of 44100, 10 s + 1 ns gives 441000 plus a fraction, which becomes
    // 441001 frames, one past the song's length.
    const std::uint64_t target = (nanos * rate + 999999999) / 1000000000;
    // Chunks of at most one second: each chunk is one step of the fades.
    while (decoder_->is_active() && DecoderAccess::frames_played(*decoder_) < target) {
        // Each chunk is at most one second of frames, sent as frames * channels zero samples.
        const std::uint64_t frames = std::min<std::uint64_t>(
            target - DecoderAccess::frames_played(*decoder_), rate);
        auto frame = DecoderAccess::process_frame(*decoder_,
                                                  media::Frame(frames * media::output_channels, 0));
        ASSERT_TRUE(frame.has_value());
        // An empty result means this chunk ended the song, so nothing more is shaped.
        if (!*frame) return;
    }
}

std::vector<std::string> DecoderHarness::events() {
    std::vector<std::string> out;
    while (auto msg = events_->try_recv()) out.push_back(name(*msg));
    return out;
}

std::vector<DecoderControllerMsg> DecoderHarness::event_messages() {
    std::vector<DecoderControllerMsg> out;
    while (auto msg = events_->try_recv()) out.push_back(std::move(*msg));
    return out;
}

std::vector<std::string> DecoderHarness::writer_messages() {
    std::vector<std::string> out;
    while (auto msg = writer_->try_recv()) out.push_back(name(*msg));
    return out;
}

}  // namespace vellplayer::player_backend::testing
