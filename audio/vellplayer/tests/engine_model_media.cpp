#include "engine_model_media.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include <test_support/sound_analysis.hpp>

namespace vellplayer::testing {

namespace {

// Each title's tone: a whole number of cycles per block, so the tones of different titles are
// apart in every block and one block measures each of them alone.
std::size_t cycles_of(const std::string& title) {
    const char c = title.empty() ? '?' : title[0];
    return c >= 'A' && c <= 'Z' ? 3 + 2 * static_cast<std::size_t>(c - 'A') : 61;
}

std::shared_ptr<const media::Frame> tone_block(std::size_t cycles) {
    using media::block_frames, media::output_channels;
    auto block = std::make_shared<media::Frame>(output_channels * block_frames);
    for (std::size_t f = 0; f < block_frames; ++f) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycles * f) /
                             static_cast<double>(block_frames);
        const auto v = static_cast<std::int16_t>(std::lround(tone_peak * std::sin(phase)));
        for (std::size_t ch = 0; ch < output_channels; ++ch) (*block)[output_channels * f + ch] = v;
    }
    return block;
}

}  // namespace

Duration seconds_of(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

ToneMedia::ToneMedia(Duration duration, std::size_t blocks, const std::string& title)
    : duration_(duration), blocks_(blocks), block_(tone_block(cycles_of(title))) {}

std::optional<media::Frame> ToneMedia::get_next_frame() {
    if (!position_) position_ = std::make_shared<std::size_t>(0);
    if (*position_ >= blocks_) return std::nullopt;
    ++*position_;
    return *block_;
}

media::MediaCore item_of(const Command& c, std::size_t prefix) {
    const std::string title = c.text.substr(prefix);
    const auto blocks = static_cast<std::size_t>(std::ceil(c.seconds / block_seconds));
    return media::MediaCore(std::make_unique<ToneMedia>(seconds_of(c.seconds), blocks, title),
                            media::MediaType::Song, title, {}, media::output_rate,
                            media::output_channels);
}

double tone_share(const media::Frame& block, const std::string& title) {
    // A tone of `cycles` per block is a sine of this many Hz.
    const double frequency = static_cast<double>(cycles_of(title)) *
                             static_cast<double>(media::output_rate) /
                             static_cast<double>(media::block_frames);
    return test_support::tone_amplitude(std::span<const std::int16_t>(block), frequency) /
           tone_peak;
}

}  // namespace vellplayer::testing
