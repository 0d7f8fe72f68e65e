#pragma once
// Analysis of recorded or generated sound: interleaved signed 16-bit samples at 44100 Hz stereo,
// as the paced sink records them. Levels are in sample units (full scale 32768).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

inline constexpr unsigned sound_rate = 44100;
inline constexpr unsigned sound_channels = 2;

struct Recording {
    std::vector<std::int16_t> samples;  // interleaved stereo, sample 0 at the sink's start

    std::size_t frames() const { return samples.size() / sound_channels; }
    double seconds() const { return static_cast<double>(frames()) / sound_rate; }
    // The samples between two times (seconds since the start), clipped to what was recorded.
    std::span<const std::int16_t> between(double from_seconds, double to_seconds) const;
};

// Root mean square over all samples of both channels; 0 for no samples.
double rms(std::span<const std::int16_t> samples);

// RMS of successive windows (50 ms by default) from the start; a last partial window is left out.
std::vector<double> rms_windows(std::span<const std::int16_t> samples,
                                std::chrono::milliseconds window = std::chrono::milliseconds(50));

// Amplitude (in sample units) of the sine of `frequency` Hz in the left channel, by the Goertzel
// algorithm over the whole span; a full-length pure tone of amplitude A gives about A.
double tone_amplitude(std::span<const std::int16_t> samples, double frequency);

// Largest absolute difference between two successive samples of one channel: a click shows as a
// jump far above what the recorded tones can make.
int max_jump(std::span<const std::int16_t> samples);

// Makes stereo sine blocks (both channels equal) that continue each other without a phase jump.
class SineSource {
public:
    SineSource(double frequency, double amplitude) : frequency_(frequency), amplitude_(amplitude) {}
    std::vector<std::int16_t> next_block(std::size_t frames);

private:
    double frequency_;
    double amplitude_;
    std::size_t position_ = 0;  // frames made so far
};

}  // namespace test_support
