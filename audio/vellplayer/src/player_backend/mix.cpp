/*
 * Checks that the non-empty blocks of the three decoders share one length, then sums them sample
 * by sample into a single block, saturating each sum to the 16-bit range.
 */
#include "player_backend/mix.hpp"

#include <algorithm>
#include <cstdint>

namespace vellplayer::player_backend::mix {

namespace {

std::int16_t saturate(std::int32_t sum) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, INT16_MIN, INT16_MAX));
}

}  // namespace

std::expected<std::size_t, LengthMismatch> common_length(const std::array<Frame, 3>& buffers) {
    std::size_t n = 0;
    for (const Frame& b : buffers) {
        if (b.empty()) continue;
        // An empty buffer is skipped, so lengths 0, 480, 480 give 480, while 480, 0, 240 give
        // LengthMismatch.
        if (n != 0 && b.size() != n) return std::unexpected(LengthMismatch{});
        n = b.size();
    }
    return n;
}

Frame mix(const std::array<Frame, 3>& buffers, std::size_t n) {
    // One loop per number of sources keeps each loop free of branches, so it vectorises.
    std::array<const std::int16_t*, 3> src{};
    std::size_t count = 0;
    for (const Frame& b : buffers) {
        if (!b.empty()) src[count++] = b.data();
    }
    Frame out(n);
    std::int16_t* o = out.data();
    switch (count) {
        case 0: break;
        case 1: std::copy_n(src[0], n, o); break;
        case 2:
            for (std::size_t k = 0; k < n; ++k)
                o[k] = saturate(std::int32_t{src[0][k]} + src[1][k]);
            break;
        // Three sources at most: 30000 + 10000 + 10000 is 50000 in 32 bits and saturates to 32767.
        default:
            for (std::size_t k = 0; k < n; ++k) {
                o[k] = saturate(std::int32_t{src[0][k]} + src[1][k] + src[2][k]);
            }
            break;
    }
    return out;
}

}  // namespace vellplayer::player_backend::mix
