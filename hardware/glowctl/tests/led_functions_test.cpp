/*
 * Tests the LED patterns against a RecordingClock. Each recorded Wait is read as a pin level, a
 * length in microseconds, and whether it came through sleep_ms. From these, on_times rebuilds a
 * breath's PWM on time step by step for comparison with the raised-sine curve.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <glowctl/dev.hpp>
#include <glowctl/led_functions.hpp>
#include <limits>
#include <vector>

#include "common/panic.hpp"
#include "recording_clock.hpp"

namespace {

using glowctl::dev::Gpio;
using glowctl::led_functions::breath;
using glowctl::led_functions::flash;
using glowctl::testing::gpfsel2;
using glowctl::testing::Level;
using glowctl::testing::RecordingClock;
using glowctl::testing::Wait;

constexpr std::uint8_t pin = 23;
// Function-select bits 001 at shift (23 % 10) × 3 = 9.
constexpr std::uint32_t pin23_out = 1u << 9;

class LedPattern : public ::testing::Test {
protected:
    std::array<std::uint32_t, Gpio::word_count> words{};
    Gpio gpio = Gpio::over_words(words);
    RecordingClock clock{words, pin};

    // The on time of each PWM step, checking that each step is high then low for the rest of
    // the period.
    std::vector<std::uint64_t> on_times() const {
        const auto& waits = clock.waits();
        EXPECT_EQ(waits.size() % 2, 0u);
        std::vector<std::uint64_t> on;
        // Each pair of waits is one PWM step; an odd count is flagged above, and its last wait is
        // skipped.
        for (std::size_t k = 0; k + 1 < waits.size(); k += 2) {
            EXPECT_EQ(waits[k].level, Level::High) << "step " << k / 2;
            EXPECT_EQ(waits[k + 1].level, Level::Low) << "step " << k / 2;
            EXPECT_FALSE(waits[k].in_ms || waits[k + 1].in_ms);
            EXPECT_EQ(waits[k].us + waits[k + 1].us, 1000u) << "step " << k / 2;
            on.push_back(waits[k].us);
        }
        return on;
    }
};

TEST_F(LedPattern, BreathFollowsTheRaisedSineTruncated) {
    breath(gpio, pin, 1, 3, clock);
    EXPECT_EQ(words[gpfsel2], pin23_out);
    const auto on = on_times();
    // Delay 1 over 3 s takes every step: 3 × 870 = 2610.
    ASSERT_EQ(on.size(), 2610u);
    // 870 lands just below 750 in floating point and 1306 just below 1000: truncated, not rounded.
    struct Row {
        std::size_t step;
        std::uint64_t on_us;
    };
    // Step 0 gives sin(−π/2) = −1, so 0 µs. Step 435, a sixth of the way, gives x = −π/6 and 250
    // µs. Step 2609 falls just short of the end and truncates to 0.
    constexpr Row rows[] = {{0, 0},       {1, 0},      {100, 14},   {435, 250}, {870, 749},
                            {1305, 1000}, {1306, 999}, {2000, 448}, {2609, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(on[r.step], r.on_us) << "step " << r.step;
    }
    // The curve rises up to step 1305 and falls after it, never moving the wrong way.
    for (std::size_t i = 1; i < on.size(); ++i) {
        if (i <= 1305) {
            EXPECT_GE(on[i], on[i - 1]) << "step " << i;
        } else {
            EXPECT_LE(on[i], on[i - 1]) << "step " << i;
        }
    }
}

TEST_F(LedPattern, BreathWithLongerDelayTakesEveryOtherStepOfTheSameCurve) {
    breath(gpio, pin, 2, 3, clock);
    const auto on = on_times();
    ASSERT_EQ(on.size(), 1305u);
    for (std::size_t k = 0; k < on.size(); ++k) {
        // The step count stays 2610; a longer delay skips steps rather than stretching the curve.
        EXPECT_EQ(on[k], glowctl::led_functions::breath_brightness(2 * k, 2610)) << "step " << k;
    }
    EXPECT_EQ(on[435], 749u);  // step 870
}

TEST_F(LedPattern, BreathWithADelayPastTheEndTakesOneStep) {
    // The maximum delay exercises the break that comes before i += delay_ms.
    for (const std::size_t delay : {std::size_t{2610}, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(delay);
        RecordingClock own{words, pin};
        breath(gpio, pin, delay, 3, own);
        EXPECT_EQ(own.waits(),
                  (std::vector<Wait>{{Level::High, 0, false}, {Level::Low, 1000, false}}));
    }
}

TEST_F(LedPattern, EmptyPatternsOnlySetTheDirection) {
    const std::function<void()> calls[] = {
        [&] { breath(gpio, pin, 1, 0, clock); },
        [&] { flash(gpio, 0, pin, 200, clock); },
    };
    for (const auto& call : calls) {
        words.fill(0);
        call();
        EXPECT_TRUE(clock.waits().empty());
        // Only pin 23's function-select word may change, since the buffer was cleared before the
        // call.
        auto expected = decltype(words){};
        expected[gpfsel2] = pin23_out;
        EXPECT_EQ(words, expected);
    }
}

TEST_F(LedPattern, BreathPanicsOnAZeroDelayOrAnOverflowingStepCount) {
    EXPECT_THROW(breath(gpio, pin, 0, 3, clock), common::Panic);
    // A zero delay panics even when the breath would have no steps.
    EXPECT_THROW(breath(gpio, pin, 0, 0, clock), common::Panic);
    // The smallest duration whose step count exceeds 64 bits.
    const std::uint64_t too_long = std::numeric_limits<std::uint64_t>::max() / 870 + 1;
    EXPECT_THROW(breath(gpio, pin, 1, too_long, clock), common::Panic);
    // Both kinds of panic come before the PWM loop, so no wait was recorded.
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(LedPattern, FlashBlinksOnAndOffForTimeMs) {
    flash(gpio, 3, pin, 200, clock);
    EXPECT_EQ(words[gpfsel2], pin23_out);
    std::vector<Wait> expected;
    for (int k = 0; k < 3; ++k) {
        // Millisecond waits are recorded in microseconds, so 200 ms appears as 200'000.
        expected.push_back({Level::High, 200'000, true});
        expected.push_back({Level::Low, 200'000, true});
    }
    EXPECT_EQ(clock.waits(), expected);
}

}  // namespace
