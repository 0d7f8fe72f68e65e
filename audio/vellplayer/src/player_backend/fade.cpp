#include "player_backend/fade.hpp"

namespace vellplayer::player_backend::fade {

namespace {

std::int64_t non_negative_count(Duration d) noexcept {
    return d.count() < 0 ? 0 : d.count();
}

}  // namespace

float seconds_f32(Duration d) noexcept {
    const auto count = non_negative_count(d);
    const auto secs = static_cast<std::uint64_t>(count / nanos_per_second_int);
    const auto nanos = static_cast<std::uint32_t>(count % nanos_per_second_int);
    return static_cast<float>(secs) + static_cast<float>(nanos) / nanos_per_second;
}

std::uint64_t whole_seconds(Duration d) noexcept {
    return static_cast<std::uint64_t>(non_negative_count(d) / nanos_per_second_int);
}

Duration saturating_sub(Duration a, Duration b) noexcept {
    return a > b ? a - b : Duration::zero();
}

Duration since(Instant from, Instant now) noexcept {
    return now > from ? std::chrono::duration_cast<Duration>(now - from) : Duration::zero();
}

RampStep ramp_gain(float volume, float target, Duration t) noexcept {
    const float secs = seconds_f32(t);
    if (secs > ramp_length_seconds) return {target, true};
    const float h = secs * 0.5f;
    if (volume > target) return {volume - h * (volume - target), false};
    return {volume + h * (target - volume), false};
}

Duration elapsed(Instant start, Instant now, std::optional<Instant> skip_start, Duration duration,
                 Duration fade_out) noexcept {
    if (!skip_start) return since(start, now);
    return saturating_sub(duration, fade_out) + since(*skip_start, now);
}

std::optional<float> fade_factor(Duration elapsed, Duration duration, Duration fade_in,
                                 Duration fade_out) noexcept {
    if (elapsed < fade_in) return seconds_f32(elapsed) / seconds_f32(fade_in);
    const Duration remaining = saturating_sub(duration, elapsed);
    if (remaining < fade_out) return seconds_f32(remaining) / seconds_f32(fade_out);
    return std::nullopt;
}

void apply_gain(std::span<std::int16_t> frame, std::optional<float> factor, float gain) noexcept {
    if (factor) {
        const float g = *factor;
        for (auto& s : frame) s = to_sample((g * static_cast<float>(s)) * gain);
    } else {
        for (auto& s : frame) s = to_sample(static_cast<float>(s) * gain);
    }
}

bool crossfade_point_reached(Duration elapsed, Duration duration, Duration crossfade) noexcept {
    return elapsed >= saturating_sub(duration, crossfade);
}

}  // namespace vellplayer::player_backend::fade
