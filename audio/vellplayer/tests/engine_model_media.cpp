#include "engine_model_media.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include <test_support/sound_analysis.hpp>

namespace vellplayer::testing {

namespace {

// The titles by their tones: A to Z, then every other title.
constexpr std::size_t tone_slots = 27;

std::size_t slot_of(const std::string& title) {
    const char c = title.empty() ? '?' : title[0];
    return c >= 'A' && c <= 'Z' ? static_cast<std::size_t>(c - 'A') : tone_slots - 1;
}

// Each title's tone: a whole number of cycles per block, so the tones of different titles are
// apart in every block and one block measures each of them alone.
std::size_t cycles_of_slot(std::size_t slot) { return slot + 1 < tone_slots ? 3 + 2 * slot : 61; }

std::size_t cycles_of(const std::string& title) { return cycles_of_slot(slot_of(title)); }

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

// The cosine and sine of each title's tone at every frame of a block.
struct Bin {
    std::array<double, media::block_frames> cos, sin;
};

const std::array<Bin, tone_slots>& bins() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<Bin, tone_slots>>();
        for (std::size_t s = 0; s < tone_slots; ++s) {
            const std::size_t cycles = cycles_of_slot(s);
            for (std::size_t f = 0; f < media::block_frames; ++f) {
                // The phase of a whole number of cycles, reduced to one cycle before the sine.
                const double phase = 2.0 * std::numbers::pi *
                                     static_cast<double>(cycles * f % media::block_frames) /
                                     static_cast<double>(media::block_frames);
                (*t)[s].cos[f] = std::cos(phase);
                (*t)[s].sin[f] = std::sin(phase);
            }
        }
        return t;
    }();
    return *table;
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
    using media::block_frames, media::output_channels;
    // A block of another length is not on the tables' bins.
    if (block.size() != output_channels * block_frames) {
        const double frequency = static_cast<double>(cycles_of(title)) *
                                 static_cast<double>(media::output_rate) /
                                 static_cast<double>(block_frames);
        return test_support::tone_amplitude(std::span<const std::int16_t>(block), frequency) /
               tone_peak;
    }
    // The block's DFT at the tone's bin, of the first channel as tone_amplitude measures it.
    // Every block is judged for each title that may sound in it: a Goertzel filter there was
    // most of the model's time, one long chain of dependent steps a sample, where this sum
    // keeps four independent ones.
    const Bin& bin = bins()[slot_of(title)];
    const std::int16_t* x = block.data();
    double re0 = 0.0, re1 = 0.0, re2 = 0.0, re3 = 0.0;
    double im0 = 0.0, im1 = 0.0, im2 = 0.0, im3 = 0.0;
    static_assert(block_frames % 4 == 0);
    for (std::size_t f = 0; f < block_frames; f += 4, x += 4 * output_channels) {
        const double x0 = x[0], x1 = x[output_channels], x2 = x[2 * output_channels],
                     x3 = x[3 * output_channels];
        re0 += x0 * bin.cos[f];
        im0 += x0 * bin.sin[f];
        re1 += x1 * bin.cos[f + 1];
        im1 += x1 * bin.sin[f + 1];
        re2 += x2 * bin.cos[f + 2];
        im2 += x2 * bin.sin[f + 2];
        re3 += x3 * bin.cos[f + 3];
        im3 += x3 * bin.sin[f + 3];
    }
    const double re = (re0 + re1) + (re2 + re3), im = (im0 + im1) + (im2 + im3);
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(block_frames) / tone_peak;
}

}  // namespace vellplayer::testing
