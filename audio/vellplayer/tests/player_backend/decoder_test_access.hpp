#pragma once
// Test and benchmark access to a decoder: the steps that its tests, the step-by-step engine tests
// and the decoder's benchmark drive in place of its thread's loop, and what they read of it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "player_backend/decoder_impl.hpp"
#include "player_backend/fade.hpp"

namespace vellplayer::player_backend {

struct DecoderTestAccess {
    static std::expected<void, DecoderError> handle_controller_msg(Decoder& d,
                                                                   ControllerDecoderMsg msg) {
        return d.handle_controller_msg(std::move(msg));
    }
    static std::expected<std::optional<Frame>, DecoderError> process_frame(Decoder& d,
                                                                           Frame frame) {
        return d.process_frame(std::move(frame));
    }
    static std::uint64_t frames_played(const Decoder& d) { return d.frames_played(); }
    // Whether its next block is a first one (of a song, or after a silence): it takes the
    // commands waiting for it before it shapes the block.
    static bool takes_commands_first(const Decoder& d) {
        return !d.sounded_ || fade::since(d.last_block_at_, d.now()) > silence_limit;
    }
    static bool is_paused(const Decoder& d) { return d.is_paused(); }
    static std::string_view song_title(const Decoder& d) { return d.song_title(); }
    static std::size_t commands_waiting(const Decoder& d) { return d.commands_waiting(); }
    static std::expected<void, DecoderError> take_command(Decoder& d) { return d.take_command(); }
    static std::expected<void, DecoderError> produce_frame(Decoder& d) { return d.produce_frame(); }
};

}  // namespace vellplayer::player_backend
