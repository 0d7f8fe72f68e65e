#pragma once
// Errors of the PCM device: a failed ALSA call, and the outcomes of one write step of the writer.

#include <string>
#include <string_view>

namespace vellplayer::errors {

// A failed ALSA call: the function's name and the error number (the negated return value).
struct AlsaError {
    std::string function;
    int errnum = 0;

    // "ALSA function 'snd_pcm_writei' failed with error 'EPIPE: Broken pipe'"
    std::string display() const;
    // Error("snd_pcm_writei", EPIPE)
    std::string debug() const;

    bool operator==(const AlsaError&) const = default;
};

// Symbolic name of an error number ("EPIPE"); numbers without one read "UNKNOWN(n)".
std::string errno_name(int errnum);

// The result of a write step that wrote nothing or failed.
struct AlsaWriteError {
    enum class Kind {
        Alsa,                // an ALSA call failed; see `alsa`
        NoData,              // nothing to write: all buffers empty and not draining
        DataLengthMismatch,  // two non-empty buffers of different lengths
    };
    Kind kind;
    AlsaError alsa;  // set for Kind::Alsa only

    static AlsaWriteError no_data() { return {Kind::NoData, {}}; }
    static AlsaWriteError length_mismatch() { return {Kind::DataLengthMismatch, {}}; }
    static AlsaWriteError from(AlsaError e) { return {Kind::Alsa, std::move(e)}; }

    // Alsa(Error("snd_pcm_writei", EPIPE)), NoData, DataLengthMismatch
    std::string debug() const;
};

}  // namespace vellplayer::errors
