/*
 * Measures recorded sound for tests and generates a test tone. Recording methods turn seconds into
 * frame indices at sound_rate and use the recording's fills, which are runs of frames the recorder
 * put in itself, each marked starved or not. Those fills let the methods drop inserted frames,
 * count starved time, or tell how much written sound lies before a moment. The free functions take
 * interleaved samples and give the overall RMS, RMS per window, a single-frequency amplitude from
 * the first channel, and the largest step between a channel's consecutive frames. SineSource
 * writes the same sine to every channel and keeps its phase across blocks.
 */
#include "test_support/sound_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace test_support {

std::span<const std::int16_t> Recording::between(double from_seconds, double to_seconds) const {
    const auto frame_at = [&](double s) {
        const double f = std::max(0.0, s) * sound_rate;
        return std::min(frames(), static_cast<std::size_t>(f));
    };
    const std::size_t from = frame_at(from_seconds);
    // Raising to to from makes a reversed range give an empty span instead of an underflowing
    // length.
    const std::size_t to = std::max(from, frame_at(to_seconds));
    return std::span<const std::int16_t>(samples).subspan(from * sound_channels,
                                                          (to - from) * sound_channels);
}

Recording Recording::written() const {
    Recording out;
    out.samples.reserve(samples.size());
    std::size_t from = 0;
    // keep copies frames [from, to), clipped to the recording. Because from only moves forward,
    // overlapping fills are never copied twice. For example, with 100 frames and one fill at 40 of
    // 10 frames, frames 0 to 40 and 50 to 100 are kept, 90 in all.
    const auto keep = [&](std::size_t to) {
        to = std::min(to, frames());
        if (to <= from) return;
        out.samples.insert(out.samples.end(),
                           samples.begin() + static_cast<std::ptrdiff_t>(from * sound_channels),
                           samples.begin() + static_cast<std::ptrdiff_t>(to * sound_channels));
    };
    for (const Fill& fill : fills) {
        keep(fill.at);
        from = std::max(from, fill.at + fill.frames);
    }
    keep(frames());
    return out;
}

double Recording::starved_seconds(double from_seconds, double to_seconds) const {
    // Unlike between, these bounds are not clipped to the recording; only the overlap with starved
    // fills counts.
    const auto frame_at = [](double s) {
        return static_cast<std::size_t>(std::max(0.0, s) * sound_rate);
    };
    const std::size_t from = frame_at(from_seconds);
    const std::size_t to = frame_at(to_seconds);
    std::size_t starved = 0;
    for (const Fill& fill : fills) {
        if (!fill.starved) continue;
        const std::size_t begin = std::max(from, fill.at);
        const std::size_t end = std::min(to, fill.at + fill.frames);
        if (end > begin) starved += end - begin;
    }
    return static_cast<double>(starved) / sound_rate;
}

double Recording::written_seconds_at(double seconds) const {
    const auto frame = std::min(frames(),
                                static_cast<std::size_t>(std::max(0.0, seconds) * sound_rate));
    std::size_t filled = 0;
    for (const Fill& fill : fills) {
        // Fills are taken to be in order of at, so the first one at or past frame ends the sum,
        // and a fill that straddles frame counts only up to it. With frame 100 and one fill at 90
        // of 20 frames, 10 frames are filled and 90 are written.
        if (fill.at >= frame) break;
        filled += std::min(frame, fill.at + fill.frames) - fill.at;
    }
    return static_cast<double>(frame - filled) / sound_rate;
}

double rms(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<double> rms_windows(std::span<const std::int16_t> samples,
                                std::chrono::milliseconds window) {
    // Multiplying by the rate before dividing by 1000 keeps the truncation to one step, and a
    // trailing partial window is dropped.
    const std::size_t window_samples = static_cast<std::size_t>(window.count()) * sound_rate /
                                       1000 * sound_channels;
    std::vector<double> out;
    if (window_samples == 0) return out;
    for (std::size_t at = 0; at + window_samples <= samples.size(); at += window_samples) {
        out.push_back(rms(samples.subspan(at, window_samples)));
    }
    return out;
}

double tone_amplitude(std::span<const std::int16_t> samples, double frequency) {
    const std::size_t n = samples.size() / sound_channels;
    if (n == 0) return 0.0;
    // Goertzel recurrence at the tone's frequency: the final power is the squared magnitude of
    // that one bin. Scaling by 2/n turns it into a sine's peak amplitude, so a sine of amplitude A
    // over whole periods yields about A.
    const double w = 2.0 * std::numbers::pi * frequency / sound_rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = samples[i * sound_channels] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

int max_jump(std::span<const std::int16_t> samples) {
    int jump = 0;
    // Starting at sound_channels compares each sample with the same channel's sample one frame
    // earlier.
    for (std::size_t i = sound_channels; i < samples.size(); ++i) {
        jump = std::max(jump, std::abs(int{samples[i]} - int{samples[i - sound_channels]}));
    }
    return jump;
}

std::vector<std::int16_t> SineSource::next_block(std::size_t frames) {
    std::vector<std::int16_t> block(frames * sound_channels);
    const double w = 2.0 * std::numbers::pi * frequency_ / sound_rate;
    for (std::size_t i = 0; i < frames; ++i) {
        // position_ carries on across calls, so consecutive blocks continue the waveform without a
        // phase jump.
        const double v = amplitude_ * std::sin(w * static_cast<double>(position_ + i));
        // Clamping before rounding keeps an amplitude beyond full scale from overflowing int16.
        const auto sample = static_cast<std::int16_t>(
            std::lround(std::clamp(v, -32768.0, 32767.0)));
        for (std::size_t c = 0; c < sound_channels; ++c) block[i * sound_channels + c] = sample;
    }
    position_ += frames;
    return block;
}

}  // namespace test_support
