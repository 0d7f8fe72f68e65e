#pragma once
// The one output format of every item. The writer sums the decoders' blocks sample by sample and
// stops on blocks of different lengths, so every file is converted to this rate and channel count
// and handed out in blocks of the same size, whatever its own format.

#include <cstddef>
#include <cstdint>

namespace vellplayer::media {

inline constexpr std::int32_t output_rate = 44100;
inline constexpr std::size_t output_channels = 2;
// One MPEG-1 frame's worth of stereo frames at 44.1 kHz.
inline constexpr std::size_t block_frames = 1152;
inline constexpr std::size_t block_samples = block_frames * output_channels;

}  // namespace vellplayer::media
