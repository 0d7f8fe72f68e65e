#pragma once
// Title and artists from the ID3v2 tag at the start of an MP3 file.

#include <optional>
#include <string>
#include <vector>

namespace vellplayer::media {

struct Id3Texts {
    std::optional<std::string> title;                // first TIT2 frame, when it is a text frame
    std::optional<std::vector<std::string>> artist;  // values of the first TPE1 frame
};

// Reads the tag of the open file `fd` with positioned reads (the file offset is left alone).
// Without a readable tag both fields are absent.
Id3Texts read_id3_texts(int fd);

}  // namespace vellplayer::media
