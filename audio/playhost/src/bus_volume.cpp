#include "bus_volume.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace playhost {

namespace {

// Narrowing rounds to the nearest float: values below the largest float plus half of its last
// step still round to that float, the rest round to infinity. Checked on the double, since a
// narrowing that overflows is undefined behaviour in C++.
const double largest_narrowed_to_finite = static_cast<double>(std::numeric_limits<float>::max()) +
                                          std::ldexp(1.0, std::numeric_limits<float>::max_exponent -
                                                              std::numeric_limits<float>::digits -
                                                              1);

}  // namespace

std::string_view message(VolumeError error) {
    switch (error) {
        case VolumeError::NotANumber: return "not a number";
        case VolumeError::Negative: return "negative";
        case VolumeError::Infinite: return "infinite";
        case VolumeError::TooLarge: return "too large for a 32-bit float";
    }
    std::unreachable();
}

std::expected<float, VolumeError> volume_from_bus(double value) {
    if (std::isnan(value)) return std::unexpected(VolumeError::NotANumber);
    if (std::isinf(value)) return std::unexpected(VolumeError::Infinite);
    if (value < 0) return std::unexpected(VolumeError::Negative);
    if (value >= largest_narrowed_to_finite) return std::unexpected(VolumeError::TooLarge);
    return static_cast<float>(value);
}

}  // namespace playhost
