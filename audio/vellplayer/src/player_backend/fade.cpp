#include "player_backend/fade.hpp"

#include <cmath>

#include "media/output_format.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellplayer::player_backend::fade {

namespace {

std::int64_t non_negative_count(Duration d) noexcept { return d.count() < 0 ? 0 : d.count(); }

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

Duration frames_duration(std::uint64_t frames) noexcept {
    const auto rate = static_cast<std::uint64_t>(media::output_rate);
    const auto secs = static_cast<std::int64_t>(frames / rate);
    const auto rest = static_cast<std::int64_t>(frames % rate);
    return std::chrono::seconds(secs) +
           Duration(rest * nanos_per_second_int / static_cast<std::int64_t>(rate));
}

Duration elapsed(Duration played, std::optional<Duration> since_skip, Duration duration,
                 Duration fade_out) noexcept {
    if (!since_skip) return played;
    return saturating_sub(duration, fade_out) + *since_skip;
}

std::optional<float> fade_factor(Duration elapsed, Duration duration, Duration fade_in,
                                 Duration fade_out) noexcept {
    if (elapsed < fade_in) return seconds_f32(elapsed) / seconds_f32(fade_in);
    const Duration remaining = saturating_sub(duration, elapsed);
    if (remaining < fade_out) return seconds_f32(remaining) / seconds_f32(fade_out);
    return std::nullopt;
}

namespace {

// The scalar form of the per-sample step, for the tail of a frame and for gains that are not
// finite (the only way to a not-a-number sample).
void apply_gain_scalar(std::int16_t* p, std::size_t n, std::optional<float> factor,
                       float gain) noexcept {
    if (factor) {
        const float g = *factor;
        for (std::size_t i = 0; i < n; ++i) p[i] = to_sample((g * static_cast<float>(p[i])) * gain);
    } else {
        for (std::size_t i = 0; i < n; ++i) p[i] = to_sample(static_cast<float>(p[i]) * gain);
    }
}

#if defined(__SSE2__)
// Eight samples per step with the same float operations in the same order. The compiler's own
// vector code for the scalar loop narrows through long shuffle chains and costs as much as a
// quarter of the frame's decode; this keeps shaping to a few percent of it. With a finite factor
// and gain no product is not-a-number, so clamping in floats and the saturating pack give
// exactly the scalar result.
std::size_t apply_gain_sse2(std::int16_t* p, std::size_t n, std::optional<float> factor,
                            float gain) noexcept {
    const __m128 g = _mm_set1_ps(factor.value_or(1.0f));
    const __m128 k = _mm_set1_ps(gain);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const auto shape = [&](__m128i s32) {
        __m128 x = _mm_cvtepi32_ps(s32);
        x = factor ? _mm_mul_ps(_mm_mul_ps(g, x), k) : _mm_mul_ps(x, k);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, low), high));
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        const __m128i s = _mm_loadu_si128(at);
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        _mm_storeu_si128(at, _mm_packs_epi32(shape(lo), shape(hi)));
    }
    return i;
}
#endif

}  // namespace

void apply_gain(std::span<std::int16_t> frame, std::optional<float> factor, float gain) noexcept {
    std::int16_t* p = frame.data();
    std::size_t n = frame.size();
#if defined(__SSE2__)
    if (std::isfinite(gain) && (!factor || std::isfinite(*factor))) {
        const std::size_t done = apply_gain_sse2(p, n, factor, gain);
        p += done;
        n -= done;
    }
#endif
    apply_gain_scalar(p, n, factor, gain);
}

bool fade_out_begun(Duration elapsed, Duration duration, Duration fade_out) noexcept {
    return fade_out > Duration::zero() && saturating_sub(duration, elapsed) < fade_out;
}

bool crossfade_point_reached(Duration elapsed, Duration duration, Duration crossfade) noexcept {
    return elapsed >= saturating_sub(duration, crossfade);
}

}  // namespace vellplayer::player_backend::fade
