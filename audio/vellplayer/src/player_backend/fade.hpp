#pragma once
// The timing and gain arithmetic of a decoder, kept free of threads and clocks: every function
// takes the instants it needs, so each step can be checked with exact values. All level
// arithmetic is in 32-bit floats, each operation rounded, so the output does not depend on the
// compiler keeping wider intermediates.

#include <cstdint>
#include <optional>
#include <span>

#include "player_backend/engine_timings.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::player_backend::fade {

inline constexpr float nanos_per_second = 1000000000.0f;
inline constexpr std::int64_t nanos_per_second_int = 1000000000;

// The 32-bit float value of a duration: whole seconds and nanoseconds converted apart (each
// rounded to nearest) and added in float arithmetic. A negative duration counts as zero.
float seconds_f32(Duration d) noexcept;

// Whole seconds of a duration, truncated; a negative duration counts as zero.
std::uint64_t whole_seconds(Duration d) noexcept;

// a - b, never below zero: a song shorter than its crossfade or fade-out, or paused after it ran
// past its length, has no time left rather than a negative one.
Duration saturating_sub(Duration a, Duration b) noexcept;

// Time from `from` to `now`; zero if `now` is earlier.
Duration since(Instant from, Instant now) noexcept;

struct RampStep {
    float gain;
    bool ended;  // more than the ramp length has passed: the volume is now the target
};

// The gain of a frame `t` into a ramp from `volume` to `target`: linear over the ramp length,
// computed as `volume ∓ (t × 0.5) × |volume - target|`; past the end, `target` exactly.
RampStep ramp_gain(float volume, float target, Duration t) noexcept;

// The length of sound of `frames` frames at the output rate. A song's fades and crossfade point
// are measured in its own frames, not on the wall clock: a decoder runs ahead of the card by its
// queued blocks, so a fade timed on the clock would end that far into the song and its last
// stretch would never be heard.
Duration frames_duration(std::uint64_t frames) noexcept;

// A song's elapsed time, from the sound it has made. Without a skip: `played`. With one: the song
// sits at the start of its fade-out window when the skip came, `(duration - fade_out) +
// since_skip`, so the fade-out runs its full length from the command.
Duration elapsed(Duration played, std::optional<Duration> since_skip, Duration duration,
                 Duration fade_out) noexcept;

// The fade factor of a frame, or none outside both fade windows. The fade-in wins where the two
// windows overlap; a fade of length zero never applies. `elapsed` must not exceed `duration`.
std::optional<float> fade_factor(Duration elapsed, Duration duration, Duration fade_in,
                                 Duration fade_out) noexcept;

// One sample scaled back to 16 bits: truncated towards zero, saturated at the sample limits
// (a wrapped sample would be a loud click), and not-a-number as silence.
inline std::int16_t to_sample(float x) noexcept {
    if (x != x) return 0;
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(x);
}

// Every sample s becomes `(factor × s) × gain`, or `s × gain` without a fade factor.
void apply_gain(std::span<std::int16_t> frame, std::optional<float> factor, float gain) noexcept;

// Whether a song `elapsed` into its `duration` is inside its fade-out window (a fade-out of
// length zero has none).
bool fade_out_begun(Duration elapsed, Duration duration, Duration fade_out) noexcept;

// Whether a song `elapsed` into its `duration` has reached its crossfade point
// `duration - crossfade` (zero when the crossfade is the longer).
bool crossfade_point_reached(Duration elapsed, Duration duration, Duration crossfade) noexcept;

}  // namespace vellplayer::player_backend::fade
