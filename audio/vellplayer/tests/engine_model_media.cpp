#include "engine_model_media.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <utility>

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

// Each title's block, made once: every song of a title reads the same block.
const std::shared_ptr<const media::Frame>& tone_block_of(const std::string& title) {
    static const auto blocks = [] {
        std::array<std::shared_ptr<const media::Frame>, tone_slots> t;
        for (std::size_t s = 0; s < tone_slots; ++s) t[s] = tone_block(cycles_of_slot(s));
        return t;
    }();
    return blocks[slot_of(title)];
}

// Two doubles, and four frames of two channels (a sample a half), as vectors of the machine's
// (GCC's vector extension: plain arithmetic on them is one instruction a vector).
using Doubles = double __attribute__((vector_size(16)));
using FourFrames = std::int32_t __attribute__((vector_size(16)));
static_assert(media::output_channels == 2 && media::block_frames % 8 == 0);
static_assert(std::endian::native == std::endian::little,
              "the first channel is a frame's low half");

// The cosine and sine of each title's tone at every frame of a block, two frames a vector.
struct Bin {
    std::array<Doubles, media::block_frames / 2> cos, sin;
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
                (*t)[s].cos[f / 2][f % 2] = std::cos(phase);
                (*t)[s].sin[f / 2][f % 2] = std::sin(phase);
            }
        }
        return t;
    }();
    return *table;
}

// The first channel of four frames, as two vectors of two.
std::pair<Doubles, Doubles> first_channel(const std::int16_t* samples) {
    FourFrames v;
    std::memcpy(&v, samples, sizeof v);
    const FourFrames first = (v << 16) >> 16;  // the low half, sign and all
    return {__builtin_convertvector(__builtin_shufflevector(first, first, 0, 1), Doubles),
            __builtin_convertvector(__builtin_shufflevector(first, first, 2, 3), Doubles)};
}

}  // namespace

Duration seconds_of(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

ToneMedia::ToneMedia(Duration duration, std::size_t blocks, const std::string& title)
    : duration_(duration), blocks_(blocks), block_(tone_block_of(title)) {}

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
    // keeps eight independent ones, two frames an instruction.
    const Bin& bin = bins()[slot_of(title)];
    const std::int16_t* x = block.data();
    Doubles re0{}, re1{}, re2{}, re3{}, im0{}, im1{}, im2{}, im3{};
    for (std::size_t p = 0; p < block_frames / 2; p += 4, x += 8 * output_channels) {
        const auto [x0, x1] = first_channel(x);
        const auto [x2, x3] = first_channel(x + 4 * output_channels);
        re0 += x0 * bin.cos[p];
        im0 += x0 * bin.sin[p];
        re1 += x1 * bin.cos[p + 1];
        im1 += x1 * bin.sin[p + 1];
        re2 += x2 * bin.cos[p + 2];
        im2 += x2 * bin.sin[p + 2];
        re3 += x3 * bin.cos[p + 3];
        im3 += x3 * bin.sin[p + 3];
    }
    const Doubles re_pairs = (re0 + re1) + (re2 + re3), im_pairs = (im0 + im1) + (im2 + im3);
    const double re = re_pairs[0] + re_pairs[1], im = im_pairs[0] + im_pairs[1];
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(block_frames) / tone_peak;
}

}  // namespace vellplayer::testing
