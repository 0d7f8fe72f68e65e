#pragma once
// Title and artists from the ID3v2 tags at the start of a file, read from the frames that hold
// them alone. Every other frame (pictures, lyrics, private data) and the padding is skipped by its
// size, never read: what reading the texts costs does not grow with the tag. libmpg123 is never
// given the tag either (it would copy all of it, twice).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellplayer::media {

struct Id3Texts {
    std::optional<std::string> title;                // text of the first TIT2 frame
    std::optional<std::vector<std::string>> artist;  // values of the first TPE1 frame
};

// The texts of the leading ID3v2 tags (versions 2.2 to 2.4) of the regular file `fd` of
// `file_size` bytes, read with pread. The first tag that holds a frame decides it: a second tag
// that a tagger put after the first (empty, or an older one) changes nothing, and neither does a
// second TIT2 in one tag. Text comes as UTF-8 whatever the frame's encoding, without the NUL that
// may end it. Without an ID3v2 tag, or after a read error, both fields are absent. `head` is the
// start of the file when it was read already: only what lies beyond it is read again.
Id3Texts read_id3_texts(int fd, std::uint64_t file_size,
                        std::span<const unsigned char> head = {}) noexcept;

}  // namespace vellplayer::media
