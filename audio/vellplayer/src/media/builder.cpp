#include "vellplayer/media/builder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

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

// Whether the path exists, following symbolic links: a missing entry (a dangling link too) is a
// plain no; any other failure of the check is an error.
std::expected<bool, std::error_code> path_exists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

MediaCoreBuilder MediaCoreBuilder::title(std::string title) && {
    title_ = std::move(title);
    return std::move(*this);
}

std::expected<MediaCore, MediaCoreError> MediaCoreBuilder::build() const {
    const auto exists = path_exists(path_);
    if (!exists) return std::unexpected(MediaCoreError{MediaCoreError::Kind::FileAccess, {}, exists.error()});
    if (!*exists) return std::unexpected(MediaCoreError{MediaCoreError::Kind::PathNotFound, path_, {}});

    if (extension(path_) != std::optional<std::string_view>("mp3"))
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::InvalidFileType, path_, {}});

    // One pass over the file gives the duration, the tags and the first frame, in place of one
    // open per question; the steps below still fail in their own order.
    mp3::FileProbe probe = mp3::probe_file(path_, !title_ || !artist_);
    if (!probe.duration) return std::unexpected(MediaCoreError{MediaCoreError::Kind::NoDuration, {}, {}});
    auto media = std::make_unique<mp3::Mp3>(path_, *probe.duration);

    std::string title;
    if (title_) {
        title = *title_;
    } else if (probe.title) {
        title = std::move(*probe.title);
    } else {
        return std::unexpected(MediaCoreError{MediaCoreError::Kind::NoTitle, {}, {}});
    }

    std::vector<std::string> artist = artist_ ? *artist_ : probe.artist.value_or(std::vector<std::string>{});

    if (!probe.sample_data) return std::unexpected(MediaCoreError{MediaCoreError::Kind::DecodeFailed, {}, {}});
    const auto [sample_rate, channels] = *probe.sample_data;

    return MediaCore(std::move(media), media_type_, std::move(title), std::move(artist), sample_rate,
                     channels);
}

}  // namespace vellplayer::media
