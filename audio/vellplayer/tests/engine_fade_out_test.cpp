// Every fade-out reaches silence at the card and lasts its set length, wherever it comes from:
// the end of the queue, a crossfade (the outgoing song), a skip and previous-song. One row per
// way and fade length, each a test of its own so that CTest runs the long rows side by side;
// each is judged by the recording alone: by the sound the engine wrote to the card, in samples,
// so a card starved on a loaded machine (or under a sanitizer) stretches nothing.
//
// The tones are whole numbers of cycles in every 10 ms, so a 10 ms window measures one song's
// level without leakage from the other song playing at the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <test_support/sound_analysis.hpp>

#include "engine_test_support.hpp"
#include "media/output_format.hpp"

namespace vellplayer::fade_out_test {
namespace {

using namespace std::chrono_literals;

constexpr double tone_a = 400.0, tone_b = 600.0;
// One decoded block: the unit of every fade step.
constexpr double block_seconds = static_cast<double>(media::block_frames) /
                                 test_support::sound_rate;
constexpr std::size_t window_frames = test_support::sound_rate / 100;  // 10 ms
constexpr double window_seconds = 0.01;

enum class Way { EndOfQueue, Crossfade, Skip, Previous };

struct Row {
    const char* name;
    Way way;
    std::chrono::seconds fade;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row rows[] = {
    {"EndOfQueue1s", Way::EndOfQueue, 1s},
    {"EndOfQueue6s", Way::EndOfQueue, 6s},
    {"Crossfade1s", Way::Crossfade, 1s},
    {"Crossfade6s", Way::Crossfade, 6s},
    {"Skip1s", Way::Skip, 1s},
    {"Skip6s", Way::Skip, 6s},
    {"Previous1s", Way::Previous, 1s},
    {"Previous6s", Way::Previous, 6s},
};

// One song's level in successive 10 ms windows of the recording.
std::vector<double> levels(const test_support::Recording& rec, double frequency) {
    std::vector<double> out;
    const std::span<const std::int16_t> all(rec.samples);
    const std::size_t step = window_frames * test_support::sound_channels;
    for (std::size_t at = 0; at + step <= all.size(); at += step) {
        out.push_back(test_support::tone_amplitude(all.subspan(at, step), frequency));
    }
    return out;
}

// A fade is a number of the song's frames, so it is measured on what the engine wrote (the
// recording without the stretches the sink filled while the engine was late): there its length
// does not depend on how well the machine kept the engine's pace. One silence is left that is
// not the fade's: a decoder late past the writer's time-out is left out of the mix, and when it
// was the only one the writer writes silence until the decoder's next block, where the fade goes
// on. Up to this long a written silence is such a gap when the song comes back after it.
constexpr std::size_t longest_gap_windows = 10;  // 100 ms

// Windows below `silent` from `at` on, counted up to one more than the longest gap.
std::size_t silent_run(const std::vector<double>& level, std::size_t at, double silent) {
    std::size_t n = 0;
    while (at + n < level.size() && n <= longest_gap_windows && level[at + n] < silent) ++n;
    return n;
}

// The silence between `gap` and `resumed` is a decoder's gap, not the end of the song: short,
// after a level clearly above silence, and followed by about the same level (the fade goes on
// where it was). Near the fade's end, or where nothing of the song follows, the sound stopped.
bool bridges_gap(const std::vector<double>& level, std::size_t gap, std::size_t resumed,
                 double silent) {
    if (gap == 0 || gap >= level.size() || resumed - gap > longest_gap_windows) return false;
    if (resumed + 1 >= level.size()) return false;
    const double before = level[gap - 1];
    // The windows at the gap's edges hold part silence: the next whole one tells the level.
    const double after = std::max(level[resumed], level[resumed + 1]);
    return before >= 4.0 * silent && after >= 0.5 * before && after <= 1.5 * before;
}

// What the recording says about the song's fade-out.
struct FadeOut {
    double full;        // the song's level before its fade
    double stop;        // where its sound stopped (seconds of sound, bridged gaps left out)
    double last_level;  // its level in the last 50 ms before that
    double length;      // the fade's length, from the slope of its level
    double zero;        // where that slope reaches silence (seconds of sound, as `stop`)
};

// `rec` is what the engine wrote (Recording::written); `fade` is the set length: a window below
// half of one block's step of the fade holds no more of the song.
std::optional<FadeOut> measure(const test_support::Recording& rec, double frequency, double fade) {
    const auto level = levels(rec, frequency);
    if (level.empty()) return std::nullopt;
    const double peak = *std::max_element(level.begin(), level.end());
    // The song's level: the middle of its windows at full level (the encoder leaves a small
    // ripple, so the highest window would overstate it).
    std::vector<double> plateau;
    for (const double l : level) {
        if (l >= 0.97 * peak) plateau.push_back(l);
    }
    std::nth_element(plateau.begin(), plateau.begin() + plateau.size() / 2, plateau.end());
    const double full = plateau[plateau.size() / 2];
    // The fade-out begins after the last window near full level, and the sound stops at the
    // first window after it without the song. Later windows may show a trace of the other song's
    // level steps, so the search goes forward.
    std::size_t begin = level.size();
    while (begin > 0 && level[begin - 1] < 0.9 * full) --begin;
    const double silent = 0.5 * block_seconds / fade * full;
    // The time of each window in seconds of the song's sound: a bridged gap takes none, and the
    // windows at its edges, part silence, are left out of the slope.
    std::vector<double> time(level.size());
    std::vector<bool> in_slope(level.size(), true);
    for (std::size_t k = 0; k < level.size(); ++k) {
        time[k] = (static_cast<double>(k) + 0.5) * window_seconds;
    }
    double bridged = 0.0;
    std::size_t end = begin;
    for (;;) {
        while (end < level.size() && level[end] >= silent) {
            time[end] -= bridged;
            ++end;
        }
        const std::size_t resumed = end + silent_run(level, end, silent);
        if (!bridges_gap(level, end, resumed, silent)) break;
        in_slope[end - 1] = false;
        in_slope[resumed] = false;
        bridged += static_cast<double>(resumed - end) * window_seconds;
        end = resumed;
    }
    if (begin == 0 || end == level.size()) return std::nullopt;
    // A straight line through the middle of the fade, where the per-block steps are small
    // against the level.
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const double share = level[k] / full;
        if (!in_slope[k] || share < 0.15 || share > 0.85) continue;
        const double t = time[k];
        n += 1;
        st += t;
        sl += share;
        stt += t * t;
        stl += t * share;
    }
    if (n < 3) return std::nullopt;
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    const double offset = (sl - slope * st) / n;
    const double stop_at = static_cast<double>(end) * window_seconds;
    return FadeOut{full, stop_at - bridged,
                   testing::tone_level(rec, frequency, stop_at - 0.05, stop_at) / full,
                   -1.0 / slope, -offset / slope};
}

class EngineFadeOut : public testing::EngineTest, public ::testing::WithParamInterface<Row> {
protected:
    // Drives the engine to the row's fade-out and returns the tone of the song that fades out
    // once its sound has ended.
    double play_to_the_fade_out(const Row& row) {
        const double fade = static_cast<double>(row.fade.count());
        set_fades(row.fade, row.fade, row.fade);
        // Long enough for the whole fade-in before the fade-out.
        const double song_length = 2.0 * fade + 1.0;
        const auto ended = [&](int decoder) {
            const auto line = "Received deactivate message from decoder " + std::to_string(decoder);
            EXPECT_TRUE(wait_log(line, 40s));
            // The device and the sink still hold the last blocks.
            play_for(testing::latency);
        };
        switch (row.way) {
            case Way::EndOfQueue:
                EXPECT_TRUE(player_->push_song(song("A", song_length, tone_a)));
                ended(0);
                return tone_a;
            case Way::Crossfade:
                EXPECT_TRUE(player_->push_song(song("A", song_length, tone_a)));
                EXPECT_TRUE(player_->push_song(song("B", song_length, tone_b)));
                ended(0);
                return tone_a;
            case Way::Skip:
                EXPECT_TRUE(player_->push_song(song("A", 3.0 * fade + 2.0, tone_a)));
                EXPECT_TRUE(player_->push_song(song("B", song_length, tone_b)));
                EXPECT_TRUE(wait_log("Decoder 0 started playing song: A"));
                play_for(fade + 0.5);
                EXPECT_TRUE(player_->skip_song());
                ended(0);
                return tone_a;
            case Way::Previous:
                // B follows A at once and has faded in fully when previous-song sends it back.
                EXPECT_TRUE(player_->push_song(song("A", fade + 1.5, tone_a)));
                EXPECT_TRUE(player_->push_song(song("B", 3.0 * fade + 2.0, tone_b)));
                EXPECT_TRUE(wait_log("Decoder 1 started playing song: B", 20s));
                play_for(fade + 0.5);
                EXPECT_TRUE(player_->previous_song());
                ended(1);
                return tone_b;
        }
        return 0.0;
    }
};

// The engine's promises about a fade-out of the set length `fade`: those the measure breaks.
std::vector<std::string> broken_promises(const FadeOut& f, double fade) {
    std::vector<std::string> broken;
    // The last stretch of the fade is heard: the sound stops near silence, not with a click.
    if (f.last_level > 0.1) {
        broken.push_back(
            fmt::format("the last 50 ms are at {:.1f} % of full level", 100.0 * f.last_level));
    }
    // The fade's slope reaches silence where the sound stops (its last block is at most one
    // step above the line).
    if (std::abs(f.zero - f.stop) > 2.0 * block_seconds) {
        broken.push_back(
            fmt::format("the slope reaches silence at {:.3f} s, the sound stops at "
                        "{:.3f} s",
                        f.zero, f.stop));
    }
    if (std::abs(f.length - fade) > block_seconds) {
        broken.push_back(fmt::format("the fade lasts {:.3f} s, not {:.0f} s", f.length, fade));
    }
    return broken;
}

TEST_P(EngineFadeOut, ReachesSilenceAtItsSetLength) {
    const Row& row = GetParam();
    const double tone = play_to_the_fade_out(row);
    const auto rec = recording();
    const auto fade = measure(rec.written(), tone, static_cast<double>(row.fade.count()));
    ASSERT_TRUE(fade.has_value());
    std::cout << row.name << ": stop " << fade->stop << " s of sound, last 50 ms at "
              << 100.0 * fade->last_level << " %, fade " << fade->length << " s, silence at "
              << fade->zero << " s; the card starved for "
              << rec.starved_seconds(0.0, rec.seconds()) << " s\n";
    EXPECT_EQ(broken_promises(*fade, static_cast<double>(row.fade.count())),
              std::vector<std::string>{});
}

// The measure itself, on made recordings of a tone at full level for a second and then a linear
// fade-out, with a stretch of silence inside the fade: one the sink filled while the card starved
// (left out of what was written, however long), or one the engine wrote for a late decoder
// (bridged). A fade too long or cut short breaks a promise whatever silence came with it.
enum class Gap { None, Starved, Written };

struct MadeFade {
    const char* name;
    double fade;  // the fade's real length (s); the set length is 1 s
    Gap gap;
    double gap_at, gap_seconds;  // where in the fade (share of it) and how long
    double cut_at;               // the fade stops there (share of the fade), 1 for a whole fade
    double stop;                 // where the measure must find the sound stopped (s of sound)
    bool kept;                   // every promise kept
};

test_support::Recording made_fade(const MadeFade& m) {
    constexpr double full_seconds = 1.0;
    test_support::Recording rec;
    test_support::SineSource tone(tone_a, 8000.0);
    const auto add = [&](double seconds, const std::function<double(double)>& gain) {
        const auto frames = static_cast<std::size_t>(seconds * test_support::sound_rate);
        const auto unit = tone.next_block(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const double g = gain(static_cast<double>(f) / test_support::sound_rate);
            for (std::size_t c = 0; c < test_support::sound_channels; ++c) {
                rec.samples.push_back(
                    static_cast<std::int16_t>(g * unit[f * test_support::sound_channels + c]));
            }
        }
    };
    const auto silence = [&](double seconds, std::optional<bool> filled_starved) {
        const auto frames = static_cast<std::size_t>(seconds * test_support::sound_rate);
        if (filled_starved) rec.fills.push_back({rec.frames(), frames, *filled_starved});
        rec.samples.resize(rec.samples.size() + frames * test_support::sound_channels);
    };
    add(full_seconds, [](double) { return 1.0; });
    const double gap_at = m.gap == Gap::None ? 2.0 : m.gap_at;
    const double until = std::min(gap_at, m.cut_at) * m.fade;
    add(until, [&](double t) { return 1.0 - t / m.fade; });
    if (gap_at < m.cut_at) {
        silence(m.gap_seconds, m.gap == Gap::Starved ? std::optional<bool>(true) : std::nullopt);
        add((m.cut_at - gap_at) * m.fade, [&](double t) { return 1.0 - (until + t) / m.fade; });
    }
    silence(0.5, std::nullopt);  // the engine's drain
    silence(0.5, false);         // the card idle after it
    return rec;
}

void PrintTo(const MadeFade& m, std::ostream* out) { *out << m.name; }

class FadeOutMeasure : public ::testing::TestWithParam<MadeFade> {};

TEST_P(FadeOutMeasure, TellsAStarvedCardFromAFadeThatIsWrong) {
    const MadeFade& m = GetParam();
    const auto fade = measure(made_fade(m).written(), tone_a, 1.0);
    ASSERT_TRUE(fade.has_value());
    EXPECT_NEAR(fade->stop, m.stop, 0.02);
    const auto broken = broken_promises(*fade, 1.0);
    EXPECT_EQ(broken.empty(), m.kept) << ::testing::PrintToString(broken);
}

const MadeFade made_fades[] = {
    {"WholeFade", 1.0, Gap::None, 0.0, 0.0, 1.0, 2.0, true},
    {"CardStarved40msAtHalfTheFade", 1.0, Gap::Starved, 0.46, 0.04, 1.0, 2.0, true},
    {"CardStarved300msEarlyInTheFade", 1.0, Gap::Starved, 0.2, 0.3, 1.0, 2.0, true},
    {"DecoderGapOf40msEarlyInTheFade", 1.0, Gap::Written, 0.2, 0.04, 1.0, 2.0, true},
    {"FadeTooLongByTwoBlocks", 1.05, Gap::None, 0.0, 0.0, 1.0, 2.05, false},
    {"FadeTooLongWithACardStarved", 1.05, Gap::Starved, 0.5, 0.06, 1.0, 2.05, false},
    {"FadeCutAtHalf", 1.0, Gap::None, 0.0, 0.0, 0.54, 1.54, false},
    {"FadeCutAtHalfAfterACardStarved", 1.0, Gap::Starved, 0.3, 0.02, 0.54, 1.54, false},
};

INSTANTIATE_TEST_SUITE_P(MadeRecordings, FadeOutMeasure, ::testing::ValuesIn(made_fades),
                         [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(EveryWay, EngineFadeOut, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace vellplayer::fade_out_test
