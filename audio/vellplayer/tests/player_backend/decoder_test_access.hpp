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
        return !d.first_block_sent_ || fade::since(d.last_block_at_, d.now()) > silence_limit;
    }
    static bool is_paused(const Decoder& d) { return d.is_paused(); }
    static std::string_view song_title(const Decoder& d) { return d.song_title(); }
    static std::size_t commands_waiting(const Decoder& d) { return d.commands_waiting(); }
    static std::expected<void, DecoderError> take_command(Decoder& d) { return d.take_command(); }
    static std::expected<void, DecoderError> produce_frame(Decoder& d) { return d.produce_frame(); }

    // The level the decoder plays at, or ramps to while a ramp runs: what the controller last
    // asked of it, as the decoder holds it.
    static float level_asked(const Decoder& d) {
        return d.ramp_start_ ? d.target_volume_ : d.volume_;
    }
    // Hands every field of the decoder, and each command waiting for it, to `field` (one call
    // per value), for a hash of the state the step-by-step tests reached. Its events and blocks
    // are in the controller's and the writer's channels. The coin is left out: only the thread's
    // own loop draws it, which those tests replace by their steps, and it is seeded at random.
    template <typename Field>
    static void each_field(const Decoder& d, Field&& field) {
        field(d.fade_in_);
        field(d.fade_out_);
        field(d.crossfade_);
        field(d.position_.start_time);
        field(d.position_.duration);
        field(d.position_.played_frames);
        field(d.skip_frames_);
        field(d.target_volume_);
        field(d.ramp_start_);
        field(d.volume_request_);
        field(d.song_epoch_);
        field(d.first_block_sent_);
        field(d.current_song_);
        field(d.paused_song_);
        field(d.id_);
        field(d.volume_);
        field(d.crossfade_sent_);
        field(d.going_previous_);
        field(d.command_waited_);
        field(d.controller_rx_.size());
        d.controller_rx_.for_each_waiting(field);
    }
};

}  // namespace vellplayer::player_backend
