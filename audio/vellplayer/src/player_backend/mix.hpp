#pragma once
// The writer's mix of the three decoders' blocks: pure functions over the buffers.

#include <array>
#include <cstddef>
#include <expected>

#include "vellplayer/media/interface.hpp"

namespace vellplayer::player_backend::mix {

using media::Frame;

struct LengthMismatch {};

// The common length of the non-empty buffers (0 when all are empty), or LengthMismatch when two
// non-empty buffers differ.
std::expected<std::size_t, LengthMismatch> common_length(const std::array<Frame, 3>& buffers);

// Sums the buffers sample by sample into a block of `n` samples; an empty buffer counts as
// silence. The sum saturates at 32767 and -32768: a wrapped sum would flip the sign of a loud
// peak and be heard as a click. Every non-empty buffer must hold `n` samples.
Frame mix(const std::array<Frame, 3>& buffers, std::size_t n);

}  // namespace vellplayer::player_backend::mix
