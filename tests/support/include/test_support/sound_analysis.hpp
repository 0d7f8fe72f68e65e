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

// A stretch of a recording that the sink filled with silence because nothing had come: `starved`
// when the program's stream was running (the card ran dry: an underrun, the program late), not
// when no stream ran (the card idle: the program had stopped it or not started it yet).
struct Fill {
    std::size_t at;      // first frame
    std::size_t frames;  // length in frames
    bool starved;
};

struct Recording {
    std::vector<std::int16_t> samples;  // interleaved stereo, sample 0 at the sink's start
    std::vector<Fill> fills;            // in order, apart from each other

    std::size_t frames() const { return samples.size() / sound_channels; }
    double seconds() const { return static_cast<double>(frames()) / sound_rate; }
    // The samples between two times (seconds since the start), clipped to what was recorded.
    std::span<const std::int16_t> between(double from_seconds, double to_seconds) const;

    // What the program wrote, in the order it wrote it: the recording without its fills. Its
    // lengths are lengths of sound that the program made, whatever the machine's load did to
    // its pace; a time in it is a time of sound written, not of the wall clock.
    Recording written() const;
    // Seconds between two times that the card starved: by so much the program's sound after
    // them was late against its commands.
    double starved_seconds(double from_seconds, double to_seconds) const;
    // The time in written() of a time of the recording: the seconds of sound written before it.
    double written_seconds_at(double seconds) const;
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
