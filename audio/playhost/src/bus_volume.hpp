#pragma once
// Volumes as they come over the bus: a double, held by the engine as a 32-bit float.

#include <expected>
#include <string_view>

namespace playhost {

// Why a volume from the bus cannot be used. The engine multiplies every sample by the volume, so
// a NaN plays silence that the reads then report, an infinity or an overflow plays a full-scale
// square wave and a negative volume inverts and clips the sound.
enum class VolumeError {
    NotANumber,
    Negative,
    Infinite,
    TooLarge,  // finite as a double, infinite once narrowed to a 32-bit float
};

[[nodiscard]] std::string_view message(VolumeError error);

// The nearest 32-bit float to `value`, when that is a finite number of 0 or more. Every such
// value is taken as it is, above 1.0 included.
[[nodiscard]] std::expected<float, VolumeError> volume_from_bus(double value);

}  // namespace playhost
