#pragma once
// Opening a media file. Only regular files are media: open() on a FIFO waits for a writer, and a
// device such as /dev/zero never ends, so either would hold the thread that reads it for good.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <common/unique_fd.hpp>

namespace vellplayer::media {

// What a path names when it is not a regular file.
enum class FileType {
    Directory = 1,
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other,
};

// The errors of a path that is not a regular file: the value is its FileType, the text worded
// like the system's own "Is a directory" ("Is a FIFO", "Is a character device", …).
const std::error_category& file_type_category() noexcept;
std::error_code make_error_code(FileType type) noexcept;

// What the path names, as words for a sentence ("a FIFO", "a directory"); empty for an error of
// another category.
std::string_view file_type_words(const std::error_code& error) noexcept;

// The file_type_category() error for a file of this mode (from stat), none for a regular file.
std::error_code not_regular_file_error(unsigned mode) noexcept;

struct MediaFile {
    common::UniqueFd fd;
    std::uint64_t size = 0;  // bytes, when it was opened
};

// Opens the regular file at `path` (following links) for reading, without ever waiting in
// open(): the error is a file_type_category() error for anything but a regular file, otherwise
// the errno of the failed open or fstat.
[[nodiscard]] std::expected<MediaFile, std::error_code> open_media_file(const std::string& path);

}  // namespace vellplayer::media
