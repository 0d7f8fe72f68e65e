#include "vellplayer/media/builder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "media/media_file.hpp"
#include "media/mp3.hpp"

namespace vellplayer::media {
namespace {

using errors::MediaCoreError;

// The text after the last dot of the last path component. A component without a dot, or whose
// only dot is its first character (".mp3"), has none.
std::optional<std::string_view> extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The mode of what the path names, following symbolic links; none when it does not exist (a
// dangling link too). Any other failure of the check is an error.
std::expected<std::optional<unsigned>, std::error_code> path_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode;
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

MediaCoreBuilder MediaCoreBuilder::title(std::string title) && {
    title_ = std::move(title);
    return std::move(*this);
}

std::expected<MediaCore, MediaCoreError> MediaCoreBuilder::build() const {
    const auto mode = path_mode(path_);
    if (!mode)
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::FileAccess, {}, mode.error()});
    if (!*mode)
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::PathNotFound, path_, {}});

    if (extension(path_) != std::optional<std::string_view>("mp3"))
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::InvalidFileType, path_, {}});

    // Only regular files are read: a FIFO would hold this thread in open() for good, a device
    // such as /dev/zero in reading it; neither is even opened.
    if (const std::error_code e = not_regular_file_error(**mode))
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::NotRegularFile, path_, e});

    // One pass over the file gives the duration, the tags and the first frame, in place of one
    // open per question; the steps below still fail in their own order.
    auto probed = mp3::probe_file(path_);
    if (!probed) {
        // Replaced since it was looked at, by a FIFO for instance.
        if (!file_type_words(probed.error()).empty()) {
            return std::unexpected(
                MediaCoreError{MediaCoreError::Kind::NotRegularFile, path_, probed.error()});
        }
        // A file that cannot be opened has no duration that could be measured.
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::NoDuration, {}, {}});
    }
    mp3::FileProbe& probe = *probed;
    if (!probe.duration)
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::NoDuration, {}, {}});
    auto media = std::make_unique<mp3::Mp3>(path_, *probe.duration);

    std::string title;
    if (title_) {
        title = *title_;
    } else if (probe.title) {
        title = std::move(*probe.title);
    } else {
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::NoTitle, {}, {}});
    }

    std::vector<std::string> artist = probe.artist.value_or(std::vector<std::string>{});

    if (!probe.sample_data)
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::DecodeFailed, {}, {}});
    const auto [sample_rate, channels] = *probe.sample_data;

    return MediaCore(std::move(media), MediaType::Song, std::move(title), std::move(artist),
                     sample_rate, channels);
}

}  // namespace vellplayer::media
