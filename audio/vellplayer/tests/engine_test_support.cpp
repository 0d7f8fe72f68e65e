/*
 * Supports engine tests by measuring when a tone sounds in a recording and by running a player
 * against the paced sink. envelope cuts the recording into windows and measures each with
 * tone_level, and heard_span and tone_falls_short judge those levels. EngineTest creates the sink
 * before the player. On teardown it drops the player, waits for the engine's threads to end, and
 * only then drops the sink. The polling helpers retry reads, log waits and tone judgments until a
 * deadline passes.
 */
#include "engine_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include <test_support/mp3_fixtures.hpp>

#include "vellplayer/media/builder.hpp"

namespace vellplayer::testing {

// Window k covers k·window to (k+1)·window, and the result is its start: with window 0.1 and from
// 0.25, k=2 starts at 0.2 and is skipped, so the first candidate is k=3 at 0.3.
std::optional<double> Envelope::first_above(double threshold, double from) const {
    for (std::size_t k = 0; k < amplitude.size(); ++k) {
        const double at = static_cast<double>(k) * window;
        if (at >= from && amplitude[k] > threshold) return at;
    }
    return std::nullopt;
}

std::optional<double> Envelope::last_above(double threshold) const {
    // Walks down from the last window, and `k-- > 0` ends the loop after k=0. The result is the
    // window's end, so a last loud window k=4 at 0.1 gives 0.5.
    for (std::size_t k = amplitude.size(); k-- > 0;) {
        if (amplitude[k] > threshold) return static_cast<double>(k + 1) * window;
    }
    return std::nullopt;
}

Envelope envelope(const test_support::Recording& recording, double frequency, double window) {
    Envelope e{window, {}};
    // Only whole windows are measured, so a trailing piece shorter than `window` gets no level.
    for (double at = 0.0; at + window <= recording.seconds(); at += window) {
        e.amplitude.push_back(tone_level(recording, frequency, at, at + window));
    }
    return e;
}

std::optional<HeardSpan> heard_span(const test_support::Recording& recording, double frequency,
                                    double window) {
    const auto e = envelope(recording, frequency, window);
    // Both ends use the `heard` threshold, so a tone that never rises above it has no span.
    const auto on = e.first_above(heard), off = e.last_above(heard);
    if (!on || !off) return std::nullopt;
    return HeardSpan{*on, *off};
}

double tone_level(const test_support::Recording& recording, double frequency, double from,
                  double to) {
    return test_support::tone_amplitude(recording.between(from, to), frequency);
}

std::vector<std::string> tone_falls_short(const test_support::Recording& recording,
                                          double frequency, double level, double command,
                                          double from, double seconds) {
    constexpr double tenth = 0.1;
    const auto judge = [&](const test_support::Recording& rec, double start) {
        std::vector<std::string> short_tenths;
        // The 1e-9 slack keeps the last tenth despite the drift of repeated float sums: start 2.0
        // with seconds 0.5 gives the five tenths 2.0 through 2.4.
        for (double t = start; t + tenth <= start + seconds + 1e-9; t += tenth) {
            const double l = tone_level(rec, frequency, t, t + tenth);
            if (l <= level) short_tenths.push_back(fmt::format("at {:.2f} s: {:.0f}", t, l));
        }
        return short_tenths;
    };
    // The window is pushed later by the time the card starved between the command and the end of
    // the judged span.
    if (test_support::build_keeps_real_time) {
        return judge(recording, from + recording.starved_seconds(command, from + seconds));
    }
    const auto written = recording.written();
    const double after = recording.written_seconds_at(command);
    // Tries start points a fortieth of a second apart, from the command's place in the written
    // sound; the first start whose tenths are all above `level` passes.
    for (double start = after; start + seconds <= written.seconds(); start += tenth / 4) {
        if (judge(written, start).empty()) return {};
    }
    // When no start passes, a single summary line is returned instead of per-tenth lines.
    return {
        fmt::format("not above {:.0f} for {:.1f} s of the sound written after {:.2f} s "
                    "({:.2f} s of it)",
                    level, seconds, command, written.seconds() - after)};
}

bool engine_threads_running() {
    // On Linux each entry here is one thread of this process, and its comm file holds the thread's
    // name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "controller" || name == "queue_handler" || name == "alsa_writer" ||
            name.starts_with("decoder")) {
            return true;
        }
    }
    return false;
}

bool wait_for_engine_threads_to_end() {
    // A scan of the task folder can miss a thread while others exit at the same time, so the
    // threads count as gone only after several scans in a row found none.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int clean_scans = 0;
    while (clean_scans < 3) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A scan that finds any engine thread resets the count, so three clean scans must come
        // back to back, at least about 15 ms apart in all.
        clean_scans = engine_threads_running() ? 0 : clean_scans + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void EngineTest::SetUp() {
    // The sink is created before the player and reset after it in TearDown.
    sink_.emplace();
    player_ = VellPlayer::create();
    ASSERT_TRUE(player_.has_value());
}

void EngineTest::TearDown() {
    // Records are printed before the player is dropped, which keeps the failing run's records
    // together.
    if (HasFailure()) print_records();
    player_.reset();
    EXPECT_TRUE(wait_for_engine_threads_to_end());
    sink_.reset();
}

void EngineTest::print_records() const {
    for (const auto& r : log_->records()) {
        // Trace records are skipped because they come once per frame.
        if (r.level == common::log::Level::Trace) continue;
        std::cout << r.target << ": " << r.message << "\n";
    }
}

media::MediaCore EngineTest::song(const std::string& title, double seconds, double frequency) {
    // The file is named after the title, so two songs with the same title write the same path.
    const auto path = dir_ / (title + ".mp3");
    test_support::ToneMp3 tone;
    tone.seconds = seconds;
    tone.frequency = frequency;
    tone.title = title;
    test_support::make_tone_mp3(path, tone);
    auto item = media::MediaCore::builder(path.string()).build();
    if (!item)
        throw std::runtime_error("cannot build " + path.string() + ": " + item.error().message());
    return std::move(*item);
}

void EngineTest::set_fades(std::chrono::seconds fade_in, std::chrono::seconds fade_out,
                           std::chrono::seconds crossfade) {
    ASSERT_TRUE(player_->set_fade_in(fade_in));
    ASSERT_TRUE(player_->set_fade_out(fade_out));
    ASSERT_TRUE(player_->set_crossfade(crossfade));
}

bool EngineTest::wait_log(const std::string& message, std::chrono::milliseconds timeout) {
    return log_->wait_for(message, timeout);
}

std::string EngineTest::reads() const {
    const auto current = player_->get_current_song();
    const auto next = player_->get_next_song();
    const std::string c = current
                              ? current->title
                              : (current.error() == errors::QueueError::NoCurrentSong ? "-" : "?");
    const std::string n = next ? next->title
                               : (next.error() == errors::QueueError::NoNextSong ? "-" : "?");
    return c + "/" + n;
}

bool EngineTest::reads_become(const std::string& expected,
                              std::chrono::milliseconds timeout) const {
    return eventually([&] { return reads(); },
                      [&](const std::string& got) { return got == expected; }, timeout);
}

std::vector<std::string> EngineTest::tone_falls_short_once_played(double frequency, double level,
                                                                  double command, double from,
                                                                  double seconds) const {
    const auto judged = [&] {
        return tone_falls_short(recording(), frequency, level, command, from, seconds);
    };
    // One judgment suffices here, since the test has already played past the judged span.
    if (test_support::build_keeps_real_time) return judged();
    // Each look copies and scans the whole recording: a tenth apart, not to load the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto short_tenths = judged();
        // At the deadline the last list of short tenths is returned, so the failure shows what was
        // heard.
        if (short_tenths.empty() || std::chrono::steady_clock::now() > deadline) {
            return short_tenths;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void EngineTest::play_for(double seconds) {
    // Wall time passes while the sink keeps recording the engine's output.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace vellplayer::testing
