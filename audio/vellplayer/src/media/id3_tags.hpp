#pragma once
// Title and artists from a file's ID3v2 tag, as libmpg123 parsed it while finding the first
// frame. Reading the tag with the same handle that probes the file keeps the file
// opened once per item: a separate tag library opening or parsing it again cost as much as all
// of libmpg123's work on a small file.

#include <mpg123.h>

#include <optional>
#include <string>
#include <vector>

namespace vellplayer::media {

struct Id3Texts {
    std::optional<std::string> title;                // text of the first TIT2 frame
    std::optional<std::vector<std::string>> artist;  // values of the first TPE1 frame
};

// The texts of the stream opened on `mh`. Parses up to the first frame when that has not happened
// yet. Without an ID3v2 tag both fields are absent. Text comes as UTF-8 whatever the tag's
// encoding.
Id3Texts read_id3_texts(mpg123_handle* mh) noexcept;

}  // namespace vellplayer::media
