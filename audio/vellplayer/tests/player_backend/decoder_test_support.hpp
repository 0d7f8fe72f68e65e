#pragma once
// Test helpers for the decoder: an in-memory media item of constant level, a clock moved by hand
// and one decoder wired to channels and a queue that the test holds.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player_backend/decoder_impl.hpp"
#include "queue.hpp"

namespace vellplayer::player_backend::testing {

// Holds every decode until the test lets one through, and counts the decodes begun.
struct DecodeGate {
    std::mutex m;
    std::condition_variable cv;
    std::size_t permits = 0;  // guarded by m
    std::size_t entered = 0;  // guarded by m

    void pass();                       // called by the media for each decode
    void release(std::size_t n);       // lets n more decodes finish
    bool wait_entered(std::size_t n);  // waits (bounded) until n decodes began
};

// Frames of a constant sample value. Copies share the position, as copies of an item share its
// open decoder; reset_decoder gives a copy a fresh position and is counted.
class FakeMedia final : public media::Media {
public:
    FakeMedia(Duration duration, std::size_t frames, std::int16_t level,
              std::shared_ptr<DecodeGate> gate = nullptr);

    std::unique_ptr<media::Media> clone_box() const override;
    std::string debug() const override { return "FakeMedia"; }
    const std::string& get_path() const override { return path_; }
    const Duration& get_duration() const override { return duration_; }
    void reset_decoder() override;
    std::optional<media::Frame> get_next_frame() override;

    std::shared_ptr<std::atomic<int>> resets = std::make_shared<std::atomic<int>>(0);

private:
    std::string path_ = "fake.mp3";
    Duration duration_;
    std::size_t frames_;
    std::int16_t level_;
    std::shared_ptr<DecodeGate> gate_;
    std::shared_ptr<std::size_t> position_;
};

inline constexpr std::int16_t test_level = 10000;
inline constexpr std::size_t frame_samples = 2304;

// An item titled `title` whose media is a FakeMedia.
media::MediaCore fake_item(const std::string& title, Duration duration,
                           std::size_t frames = 1000000,
                           std::shared_ptr<DecodeGate> gate = nullptr);

// Short names of events, for comparing sequences: "SongStarted(A)", "VolumeFade", ...
std::string name(const DecoderControllerMsg& msg);
std::string name(const DecoderWriterMsg& msg);

// One decoder driven step by step on the test thread, at instants the test sets.
class DecoderHarness {
public:
    explicit DecoderHarness(std::size_t id, std::size_t capacity = 1000);

    Instant t0() const { return t0_; }
    // Sets the clock, which only the volume ramp and the start instant read.
    void at(Duration since_t0) { *clock_ = t0_ + since_t0; }
    // Shapes silent frames until the current song stands at `position` (since it started,
    // resumed or restarted), as if the decoder had sent them: fades and the crossfade point
    // follow the frames shaped. Stops early when the song ends; a song already further on
    // stays where it is.
    void play_to(Duration position);

    // Runs one command; fails the test when it fails.
    void command(ControllerDecoderMsg msg);
    // The level of the first sample of a frame of `test_level` shaped now, or `ended` when that
    // frame ended the song (it is then not sent) or the song had ended before. The frame moves
    // the song on by two frames.
    int shaped_level();
    static constexpr int ended = -1;
    // Everything the decoder sent so far, oldest first.
    std::vector<std::string> events();
    // The same as messages, for their numbers (volume request, crossfade epoch).
    std::vector<DecoderControllerMsg> event_messages();
    std::vector<std::string> writer_messages();

    queue::EngineQueueHandle queue = std::make_shared<queue::EngineQueue>();
    Decoder& decoder() { return *decoder_; }
    common::Sender<ControllerDecoderMsg>& commands() { return *commands_; }

private:
    Instant t0_;
    std::shared_ptr<Instant> clock_;
    std::optional<common::Sender<ControllerDecoderMsg>> commands_;
    std::optional<common::Receiver<DecoderControllerMsg>> events_;
    std::optional<common::Receiver<DecoderWriterMsg>> writer_;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace vellplayer::player_backend::testing
