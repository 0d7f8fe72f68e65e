#pragma once
// How long a song plays: the samples of the frames the decoder will play, from the LAME/Info
// header when the file agrees with it, else counted frame by frame.

#include <cstdint>
#include <optional>

#include "vellplayer/time.hpp"

namespace vellplayer::media {

// The play time of the song in the regular file `fd` of `file_size` bytes. Absent when no frame
// is found, when the file holds far more junk than frames, or when reading fails.
std::optional<Duration> measure_song(int fd, std::uint64_t file_size);

class FrameReader;
// The same with a fresh reader of the file, which then holds the bytes it read last (for
// FrameReader::again).
std::optional<Duration> measure_song(FrameReader& reader);

}  // namespace vellplayer::media
