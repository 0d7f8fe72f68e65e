/*
 * Runs one cycle of each LED program against a plain word buffer and a RecordingClock on pin 23.
 * It checks the recorded waits, their total time and the pin's function-select word.
 */
#include "programs/cycles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <glowctl/dev.hpp>
#include <vector>

#include "recording_clock.hpp"

namespace {

using glowctl::dev::Gpio;
using glowctl::testing::Level;
using glowctl::testing::RecordingClock;
using glowctl::testing::Wait;

class LedProgramCycle : public ::testing::Test {
protected:
    // Declared before gpio, so the buffer exists when gpio is built over it.
    std::array<std::uint32_t, Gpio::word_count> words{};
    Gpio gpio = Gpio::over_words(words);
    RecordingClock clock{words, 23};
};

std::uint64_t total_us(const std::vector<Wait>& waits) {
    std::uint64_t sum = 0;
    for (const Wait& w : waits) {
        sum += w.us;
    }
    return sum;
}

TEST_F(LedProgramCycle, BreatheIsOneBreathThenHalfASecondDark) {
    glowctl::programs::breathe_cycle(gpio, clock);
    const auto& waits = clock.waits();
    // 3 s × 870 = 2610 PWM steps, each an on wait and an off wait, plus the pause.
    ASSERT_EQ(waits.size(), 2 * 2610u + 1);
    // Step 1305 is the top of the curve, on for the whole 1000 µs period.
    EXPECT_EQ(waits[2 * 1305], (Wait{Level::High, 1000, false}));
    EXPECT_EQ(waits[2 * 2610 - 1].level, Level::Low);
    EXPECT_EQ(waits.back(), (Wait{Level::Unchanged, 500'000, true}));
    EXPECT_EQ(total_us(waits), 2'610'000u + 500'000u);
    // Pin 23 sits in word 23 / 10 = 2 at shift (23 % 10) × 3 = 9, with output bits 001.
    EXPECT_EQ(words[2], 1u << 9);
}

TEST_F(LedProgramCycle, FlashIsTheFlashesThenASecondDark) {
    struct Row {
        std::size_t flashes;
        std::uint64_t cycle_us;
    };
    // Two flashes: 4 × 200 ms + 1000 ms = 1.8 s. Five: 10 × 200 ms + 1000 ms = 3 s.
    constexpr Row rows[] = {{2, 1'800'000}, {5, 3'000'000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flashes);
        RecordingClock own{words, 23};
        glowctl::programs::flash_cycle(gpio, r.flashes, own);
        std::vector<Wait> expected;
        for (std::size_t k = 0; k < r.flashes; ++k) {
            expected.push_back({Level::High, 200'000, true});
            expected.push_back({Level::Low, 200'000, true});
        }
        expected.push_back({Level::Unchanged, 1'000'000, true});
        EXPECT_EQ(own.waits(), expected);
        EXPECT_EQ(total_us(own.waits()), r.cycle_us);
    }
}

}  // namespace
