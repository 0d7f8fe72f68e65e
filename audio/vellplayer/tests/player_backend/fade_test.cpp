#include "player_backend/fade.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace vellplayer::player_backend::fade {
namespace {

using namespace std::chrono_literals;

TEST(Fade, SecondsAsFloat) {
    struct Row {
        Duration d;
        float expected;
    };
    const Row rows[] = {
        {0s, 0.0f},
        {6s, 6.0f},
        {2500ms, 2.5f},
        {1ns, 1e-9f},
        // The seconds are rounded to float first: 2^24 + 1 is not representable.
        {16777217s, 16777216.0f},
        {-3s, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.d.count());
        EXPECT_EQ(seconds_f32(r.d), r.expected);
    }
}

TEST(Fade, SaturatingDifferenceAndWholeSeconds) {
    EXPECT_EQ(saturating_sub(10s, 6s), 4s);
    EXPECT_EQ(saturating_sub(4s, 6s), 0s);
    EXPECT_EQ(whole_seconds(5999ms), 5u);
    EXPECT_EQ(whole_seconds(-2s), 0u);
    const Instant t0{};
    EXPECT_EQ(since(t0, t0 + 3s), 3s);
    EXPECT_EQ(since(t0 + 3s, t0), 0s);
}

TEST(Fade, RampGain) {
    struct Row {
        float volume, target;
        Duration t;
        float gain;
        bool ended;
    };
    const Row rows[] = {
        {1.0f, 0.2f, 0s, 1.0f, false},
        {1.0f, 0.2f, 1s, 0.6f, false},  // halfway over the 2 s ramp
        {0.2f, 1.0f, 1s, 0.6f, false},
        // Exactly at the ramp length the ramp still runs; only later does it end.
        {1.0f, 0.2f, 2s, 0.2f, false},
        {1.0f, 0.2f, 2100ms, 0.2f, true},
        {0.5f, 0.5f, 1s, 0.5f, false},
        {1.0f, 0.0f, 500ms, 0.75f, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << r.volume << " -> " << r.target << " at " << r.t.count());
        const RampStep step = ramp_gain(r.volume, r.target, r.t);
        // Within float rounding of the value worked out by hand.
        EXPECT_NEAR(step.gain, r.gain, 1e-6f);
        EXPECT_EQ(step.ended, r.ended);
    }
    EXPECT_NEAR(ramp_gain(1.0f, 0.2f, 1s).gain, 0.6f, 1e-6f);
}

TEST(Fade, FramesAsSoundLength) {
    struct Row {
        std::uint64_t frames;
        Duration expected;
    };
    const Row rows[] = {
        {0, 0s},
        {44100, 1s},
        {132300, 3s},
        // One block: 26.1224489... ms, truncated to whole nanoseconds.
        {1152, 26122448ns},
        {44100 + 1152, 1s + 26122448ns},
        // A day of sound is exact: whole seconds are converted apart from the rest.
        {44100ull * 86400, 86400s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.frames);
        EXPECT_EQ(frames_duration(r.frames), r.expected);
    }
}

TEST(Fade, ElapsedTime) {
    struct Row {
        Duration played;
        std::optional<Duration> since_skip;
        Duration duration, fade_out, expected;
    };
    const Row rows[] = {
        {3s, std::nullopt, 10s, 6s, 3s},
        // A skip puts the song at the start of its fade-out window, whatever its position.
        {2s, 1s, 100s, 6s, 95s},
        {1s, 0s, 100s, 6s, 94s},
        {1s, 0s, 100s, 0s, 100s},
        // A song shorter than its fade-out starts the window at zero.
        {2s, 1s, 4s, 6s, 1s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.played.count());
        EXPECT_EQ(elapsed(r.played, r.since_skip, r.duration, r.fade_out), r.expected);
    }
}

TEST(Fade, FadeFactor) {
    struct Row {
        Duration elapsed, duration, fade_in, fade_out;
        std::optional<float> factor;
    };
    const Row rows[] = {
        {0s, 10s, 6s, 6s, 0.0f},
        {3s, 10s, 6s, 6s, 0.5f},
        // Both windows hold 5.5 s of a 10 s song: the fade-in wins.
        {5500ms, 10s, 6s, 6s, 0.9166667f},
        // 3 s left of the song, in a 6 s fade-out.
        {7s, 10s, 6s, 6s, 0.5f},
        // The frame at the song's length is still faded (to silence), not dropped.
        {10s, 10s, 6s, 6s, 0.0f},
        {1250ms, 100s, 2500ms, 6s, 0.5f},
        {20s, 100s, 6s, 6s, std::nullopt},
        {94s, 100s, 6s, 6s, std::nullopt},
        // Zero-length fades never apply.
        {0s, 10s, 0s, 0s, std::nullopt},
        {10s, 10s, 0s, 0s, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.elapsed.count());
        const std::optional<float> factor = fade_factor(r.elapsed, r.duration, r.fade_in,
                                                        r.fade_out);
        ASSERT_EQ(factor.has_value(), r.factor.has_value());
        // Within float rounding of the value worked out by hand.
        if (factor) {
            EXPECT_NEAR(*factor, *r.factor, 1e-6f);
        }
    }
}

TEST(Fade, SampleConversionTruncatesAndSaturates) {
    struct Row {
        float x;
        std::int16_t s;
    };
    const Row rows[] = {
        {100.7f, 100},
        {-100.7f, -100},
        {32767.9f, 32767},
        {40000.0f, 32767},
        {-32768.5f, -32768},
        {-40000.0f, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(to_sample(r.x), r.s);
    }
}

TEST(Fade, GainAppliesToEverySample) {
    struct Row {
        std::optional<float> factor;
        float gain;
        std::array<std::int16_t, 4> out;
    };
    const Row rows[] = {
        {std::nullopt, 1.0f, {30000, -30000, 1001, -1001}},
        {std::nullopt, 2.0f, {32767, -32768, 2002, -2002}},
        {0.5f, 0.5f, {7500, -7500, 250, -250}},
        {0.0f, 1.0f, {0, 0, 0, 0}},
        {std::nullopt, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.gain);
        std::vector<std::int16_t> frame{30000, -30000, 1001, -1001};
        apply_gain(frame, r.factor, r.gain);
        EXPECT_EQ(frame, std::vector<std::int16_t>(r.out.begin(), r.out.end()));
    }
}

// Whole frames take a faster path than the few samples above; every sample must still be what
// the per-sample rule gives, saturation and not-a-number included.
TEST(Fade, WholeFrameMatchesThePerSampleRule) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::optional<float> factor;
        float gain;
    };
    const Row rows[] = {
        {std::nullopt, 1.0f}, {std::nullopt, 0.2f}, {std::nullopt, 3.7f}, {std::nullopt, -1.0f},
        {0.5f, 0.8f},         {0.999f, 2.5f},       {1.0f / 3.0f, 1e30f}, {0.25f, -inf},
        {std::nullopt, inf},  {std::nullopt, nan},  {0.5f, nan},          {nan, 1.0f},
    };
    std::vector<std::int16_t> original;
    for (int v = -32768; v <= 32767; v += 29) original.push_back(static_cast<std::int16_t>(v));
    original.push_back(32767);
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "factor " << r.factor.value_or(-1.0f) << " gain " << r.gain);
        std::vector<std::int16_t> frame = original;
        apply_gain(frame, r.factor, r.gain);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const float s = static_cast<float>(original[i]);
            const float x = r.factor ? (*r.factor * s) * r.gain : s * r.gain;
            ASSERT_EQ(frame[i], to_sample(x)) << "sample " << original[i];
        }
    }
}

TEST(Fade, CrossfadePoint) {
    struct Row {
        Duration elapsed, duration, crossfade;
        bool reached;
    };
    const Row rows[] = {
        {3999ms, 10s, 6s, false},
        {4s, 10s, 6s, true},
        // A song shorter than the crossfade reaches its point at once.
        {0s, 4s, 6s, true},
        {9999ms, 10s, 0s, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.elapsed.count());
        EXPECT_EQ(crossfade_point_reached(r.elapsed, r.duration, r.crossfade), r.reached);
    }
}

}  // namespace
}  // namespace vellplayer::player_backend::fade
