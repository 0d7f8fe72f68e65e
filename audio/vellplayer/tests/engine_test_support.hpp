#pragma once
// The whole engine for tests: a VellPlayer playing generated tone songs into the paced sink, with
// the engine's records captured, and the analysis of which tone sounds when on the recording.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <test_support/capture_logger.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/temp_dir.hpp>

#include "vellplayer/player.hpp"

namespace vellplayer::testing {

// Songs are sines at half of full scale; a tone counts as heard above a twentieth of that.
constexpr double full_level = 16384.0;
constexpr double heard = full_level / 20.0;
// From a command to its effect on the recording: the decoder's ten frames ahead, the writer's
// block and the sink's FIFO.
constexpr double latency = 0.5;

// The level of a tone, per window of the recording (Goertzel amplitude in sample units).
struct Envelope {
    double window;
    std::vector<double> amplitude;

    // Start of the first window from `from` on whose level is above `threshold`.
    std::optional<double> first_above(double threshold, double from = 0.0) const;
    // End of the last window whose level is above `threshold`.
    std::optional<double> last_above(double threshold) const;
};

Envelope envelope(const test_support::Recording& recording, double frequency, double window = 0.1);
// Amplitude of the tone between two times of the recording.
double tone_level(const test_support::Recording& recording, double frequency, double from,
                  double to);

// When a tone was heard in the recording: the start of its first window above `heard` and the end
// of its last one.
struct HeardSpan {
    double on;
    double off;
    double length() const { return off - on; }
};

// None when the tone was never heard.
std::optional<HeardSpan> heard_span(const test_support::Recording& recording, double frequency,
                                    double window = 0.1);

// The tenths, `seconds` of them, in which a tone is not above `level` after a command at
// `command` (a time of the recording), as "at <time>: <level>" lines; none when it holds. A build
// that keeps real time is judged on the command timeline: the tenths start at `from` (the command
// plus the engine's latency), later by as much as the card starved since the command, since a
// late engine's sound comes that much later. A slow build cannot keep that timeline (its commands
// take effect late, by no bound the test can derive): there the tone must hold through `seconds`
// of the sound the engine wrote, without a gap, from some point after the command on.
std::vector<std::string> tone_falls_short(const test_support::Recording& recording,
                                          double frequency, double level, double command,
                                          double from, double seconds);

// True while a thread of the engine (controller, queue handler, writer, decoders) still runs.
bool engine_threads_running();
// Waits (bounded) until every engine thread has ended; false when some still run.
bool wait_for_engine_threads_to_end();

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Drops the handle, waits until every engine thread has ended (the device is then closed),
    // and only then takes the sink away. A failed test first shows the engine's records.
    void TearDown() override;
    // The engine's records but the per-frame ones, "target: message" a line, to tell why a test
    // failed.
    void print_records() const;

    // A song of a sine tone at half of full scale, titled `title`.
    media::MediaCore song(const std::string& title, double seconds, double frequency);
    void set_fades(std::chrono::seconds fade_in, std::chrono::seconds fade_out,
                   std::chrono::seconds crossfade);
    // Waits (bounded) for a record with this exact message.
    bool wait_log(const std::string& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // "current/next" as the handle reads them, "-" for none.
    std::string reads() const;
    // Waits (bounded) until the reads say `expected` (the mirror follows a moment behind).
    bool reads_become(const std::string& expected,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    double now() const { return sink_->seconds_since_start(); }
    test_support::Recording recording() const { return sink_->recording(); }
    // Lets the music play on for a while: the test's own timeline of commands.
    static void play_for(double seconds);
    // tone_falls_short on the recording once the sound to judge has come: at once in a build
    // that keeps real time (the test has played on past `from` + `seconds`); in a slow one, as
    // soon as the tone holds or after 20 s of waiting for the engine's sound.
    std::vector<std::string> tone_falls_short_once_played(double frequency, double level,
                                                          double command, double from,
                                                          double seconds) const;

    std::shared_ptr<test_support::CaptureLogger> log_ = test_support::CaptureLogger::install();
    test_support::TempDir dir_;
    std::optional<test_support::PacedSink> sink_;
    std::optional<VellPlayer> player_;
};

// Polls a read until it gives what the test waits for (the mirror follows a moment behind).
template <typename Read, typename Pred>
bool eventually(Read read, Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred(read())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vellplayer::testing
