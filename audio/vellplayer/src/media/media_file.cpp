/*
 * Opens a path for reading and accepts it as media only when fstat on the opened descriptor
 * reports a regular file. Any other type becomes an error_code in a private category whose value
 * is the FileType, kept apart from the errno failures that open_media_file returns in the generic
 * category. The category's messages and file_type_words word the same FileType values, one for an
 * error text and one for a sentence.
 */
#include "media/media_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vellplayer::media {
namespace {

class FileTypeCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "media file type"; }
    std::string message(int value) const override {
        switch (static_cast<FileType>(value)) {
            case FileType::Directory: return "Is a directory";
            case FileType::Fifo: return "Is a FIFO";
            case FileType::CharacterDevice: return "Is a character device";
            case FileType::BlockDevice: return "Is a block device";
            case FileType::Socket: return "Is a socket";
            case FileType::Other: return "Is not a regular file";
        }
        // Reached for a value that names no FileType, such as an int cast by hand.
        return "Is not a regular file";
    }
};

// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace

const std::error_category& file_type_category() noexcept {
    // A single instance, because error categories compare by address: the check in file_type_words
    // matches only codes that refer to this very object.
    static const FileTypeCategory category;
    return category;
}

std::error_code make_error_code(FileType type) noexcept {
    // FileType starts at 1, so every code made here tests true; a value of 0 would read as no
    // error.
    return {static_cast<int>(type), file_type_category()};
}

std::string_view file_type_words(const std::error_code& error) noexcept {
    if (error.category() != file_type_category()) return {};
    switch (static_cast<FileType>(error.value())) {
        case FileType::Directory: return "a directory";
        case FileType::Fifo: return "a FIFO";
        case FileType::CharacterDevice: return "a character device";
        case FileType::BlockDevice: return "a block device";
        case FileType::Socket: return "a socket";
        case FileType::Other: break;
    }
    return "a special file";
}

std::error_code not_regular_file_error(unsigned mode) noexcept {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return make_error_code(FileType::Directory);
    if (S_ISFIFO(mode)) return make_error_code(FileType::Fifo);
    if (S_ISCHR(mode)) return make_error_code(FileType::CharacterDevice);
    if (S_ISBLK(mode)) return make_error_code(FileType::BlockDevice);
    if (S_ISSOCK(mode)) return make_error_code(FileType::Socket);
    return make_error_code(FileType::Other);
}

std::expected<MediaFile, std::error_code> open_media_file(const std::string& path) {
    // The path may name anything (a FIFO, a link to a device): opened without waiting (a FIFO
    // would wait for a writer) and without becoming the controlling terminal, then checked on what
    // was opened. O_NONBLOCK changes nothing for reads of a regular file, so it stays.
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    // Checked on the descriptor, not the path, so the type tested is that of the file actually
    // opened, even if the path is changed meanwhile.
    if (const std::error_code e = not_regular_file_error(st.st_mode)) return std::unexpected(e);
    return MediaFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace vellplayer::media
