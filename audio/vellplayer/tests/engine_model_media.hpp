#pragma once
// The model's songs and how it hears them: each title plays a tone of its own, a whole number of
// cycles per block, and a block is judged by the level of each title's tone in it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "engine_model.hpp"
#include "media/output_format.hpp"
#include "player_backend/engine_timings.hpp"
#include "vellplayer/media/interface.hpp"
#include "vellplayer/media/media_core.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::testing {

// The device takes one block in this much virtual time.
inline constexpr double block_seconds = static_cast<double>(media::block_frames) /
                                        static_cast<double>(media::output_rate);
// The peak of every tone: a title heard at its own level has a share of 1.
inline constexpr double tone_peak = 8000.0;
// The ramp of a volume change, and a margin for the level steps of the fades.
inline constexpr double ramp_seconds = static_cast<double>(player_backend::ramp_length_seconds);
inline constexpr double level_margin = 0.03;
// A tone this loud is heard at its own level (a volume set lower included), not under a duck.
inline constexpr double heard_level = 0.3;

Duration seconds_of(double s);

// A song of whole blocks of its title's tone. Copies share the position, as copies of an item
// share its open decoder; reset_decoder gives a copy a fresh position.
class ToneMedia final : public media::Media {
public:
    ToneMedia(Duration duration, std::size_t blocks, const std::string& title);

    std::unique_ptr<media::Media> clone_box() const override {
        return std::make_unique<ToneMedia>(*this);
    }
    std::string debug() const override { return "ToneMedia"; }
    const std::string& get_path() const override { return path_; }
    const Duration& get_duration() const override { return duration_; }
    void reset_decoder() override { position_.reset(); }
    // Blocks read so far (by any copy).
    std::size_t position() const { return position_ ? *position_ : 0; }
    std::optional<media::Frame> get_next_frame() override;

private:
    std::string path_ = "tone.mp3";
    Duration duration_;
    std::size_t blocks_;
    std::shared_ptr<const media::Frame> block_;
    std::shared_ptr<std::size_t> position_;
};

// The song or message of a "Push X" or "Msg X" command (its title after `prefix` characters).
media::MediaCore item_of(const Command& c, std::size_t prefix);

// The level of `title`'s tone in `block`, as a share of the songs' own level.
double tone_share(const media::Frame& block, const std::string& title);

}  // namespace vellplayer::testing
