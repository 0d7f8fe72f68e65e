#pragma once
// Durations are whole nanoseconds on the monotonic clock's scale; instants are its readings.

#include <chrono>

namespace vellplayer {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

}  // namespace vellplayer
