#pragma once
// libmpg123 handles, and the few operations on them that measuring, probing and decoding share.

#include <mpg123.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vellplayer/time.hpp"

namespace vellplayer::media {

struct Mpg123Delete {
    void operator()(mpg123_handle* h) const noexcept { mpg123_delete(h); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Delete>;

// A new handle that decodes every file to the output format (44.1 kHz stereo S16) with gapless
// trimming off, so every MPEG frame comes out whole. Null when libmpg123 refuses.
Mpg123Handle new_output_handle() noexcept;

// Play time of the stream opened on `mh` (positioned at its start), as it decodes in the output
// format; `file_bytes` is the size of the file. The header length is taken only when libmpg123
// read a LAME/Info tag and the file can hold that much sound; otherwise the whole stream is
// scanned (its estimate from the file size can be far off, for VBR files above all). Absent when
// no frame can be found, or when the scan finds far more junk than frames.
std::optional<Duration> measure_duration(mpg123_handle* mh, std::uint64_t file_bytes) noexcept;

// Decodes the next MPEG Layer III frame, as mpg123_decode_frame does (MPG123_OK with the frame's
// samples, or libmpg123's code for more input, the end or a failure). Frames of layers I and II
// are skipped: in an MP3 file they are damaged bytes that happen to look like a frame header, and
// libmpg123 1.31 writes a line of its own to standard error for some of them whatever its flags
// say ("Truncating stereo boundary to sideband limit.").
int decode_mp3_frame(mpg123_handle* mh, unsigned char** audio, std::size_t* bytes) noexcept;

// Decodes up to the first frame that gives samples and reports the output format it came in.
// Absent when the stream ends or fails first.
std::optional<std::pair<std::int32_t, std::size_t>> probe_first_frame(mpg123_handle* mh) noexcept;

}  // namespace vellplayer::media
