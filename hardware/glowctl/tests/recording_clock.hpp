#pragma once
// Test helper: a register block on a plain word buffer and a clock that, at every sleep, records
// which way the pin was last driven (the set or the clear word written since the previous sleep)
// and how long it then stays so. Clearing both words after each look stands in for the hardware,
// whose set and clear registers do not hold what was written.

#include <array>
#include <cstdint>
#include <glowctl/dev.hpp>
#include <glowctl/led_functions.hpp>
#include <vector>

namespace glowctl::testing {

enum class Level { High, Low, Unchanged, Both };

struct Wait {
    Level level;
    std::uint64_t us;
    bool in_ms;  // asked for as a millisecond sleep
    bool operator==(const Wait&) const = default;
};

inline constexpr std::size_t gpfsel2 = 2;
inline constexpr std::size_t gpset0 = 7;
inline constexpr std::size_t gpclr0 = 10;

class RecordingClock final : public led_functions::Sleeper {
public:
    explicit RecordingClock(std::array<std::uint32_t, dev::Gpio::word_count>& words, unsigned pin)
        : words_(words), bit_(std::uint32_t{1} << pin) {}

    void sleep_us(std::uint64_t us) override { record(us, false); }
    void sleep_ms(std::uint64_t ms) override { record(ms * 1000, true); }

    const std::vector<Wait>& waits() const { return waits_; }

private:
    void record(std::uint64_t us, bool in_ms) {
        const bool set = (words_[gpset0] & bit_) != 0;
        const bool cleared = (words_[gpclr0] & bit_) != 0;
        const Level level = set && cleared ? Level::Both
                            : set          ? Level::High
                            : cleared      ? Level::Low
                                           : Level::Unchanged;
        waits_.push_back({level, us, in_ms});
        words_[gpset0] = 0;
        words_[gpclr0] = 0;
    }

    std::array<std::uint32_t, dev::Gpio::word_count>& words_;
    std::uint32_t bit_;
    std::vector<Wait> waits_;
};

}  // namespace glowctl::testing
