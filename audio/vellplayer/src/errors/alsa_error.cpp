#include "errors/alsa_error.hpp"

#include <cstring>

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <common/text.hpp>

namespace vellplayer::errors {

std::string errno_name(int errnum) {
    if (const char* name = ::strerrorname_np(errnum)) return name;
    return fmt::format("UNKNOWN({})", errnum);
}

std::string AlsaError::display() const {
    // snd_strerror gives the system's text for system error numbers and ALSA's own text for the
    // few numbers that only ALSA uses.
    return fmt::format("ALSA function '{}' failed with error '{}: {}'", function,
                       errno_name(errnum), ::snd_strerror(-errnum));
}

std::string AlsaError::debug() const {
    return fmt::format("Error({}, {})", common::debug_quoted(function), errno_name(errnum));
}

std::string AlsaWriteError::debug() const {
    switch (kind) {
        case Kind::Alsa: return fmt::format("Alsa({})", alsa.debug());
        case Kind::NoData: return "NoData";
        case Kind::DataLengthMismatch: return "DataLengthMismatch";
    }
    return "Unknown";
}

}  // namespace vellplayer::errors
