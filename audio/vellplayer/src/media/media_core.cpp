/*
 * Holds one media item's metadata (type, title, artists, sample rate, channels) beside the Media
 * object it owns. Copying gives the copy its own Media through clone_box, so two cores never share
 * one. debug() renders every field for logs, quoting the texts.
 */
#include "vellplayer/media/media_core.hpp"

#include <fmt/format.h>

#include <utility>

#include <common/text.hpp>

#include "vellplayer/media/builder.hpp"

namespace vellplayer::media {

std::string_view debug_name(MediaType type) noexcept {
    switch (type) {
        case MediaType::Song: return "Song";
    }
    // The switch returns for Song; a value outside the enum reaching here is undefined behaviour.
    std::unreachable();
}

MediaCore::MediaCore(std::unique_ptr<Media> m, MediaType type, std::string t,
                     std::vector<std::string> a, std::int32_t rate, std::size_t ch)
    : media(std::move(m)),
      media_type(type),
      title(std::move(t)),
      artist(std::move(a)),
      sample_rate(rate),
      channels(ch) {}

// A core without media copies as one without media; otherwise the media is cloned, not shared.
MediaCore::MediaCore(const MediaCore& other)
    : media(other.media ? other.media->clone_box() : nullptr),
      media_type(other.media_type),
      title(other.title),
      artist(other.artist),
      sample_rate(other.sample_rate),
      channels(other.channels) {}

MediaCore& MediaCore::operator=(const MediaCore& other) {
    // The self check skips a needless clone when a core is assigned to itself.
    if (this != &other) *this = MediaCore(other);
    return *this;
}

MediaCoreBuilder MediaCore::builder(std::string path) { return MediaCoreBuilder(std::move(path)); }

// Needs a media object: a core whose media is null must not be asked for its path.
const std::string& MediaCore::get_path() const { return media->get_path(); }

std::string MediaCore::debug() const {
    std::string artists = "[";
    for (std::size_t i = 0; i < artist.size(); ++i) {
        if (i > 0) artists += ", ";
        artists += common::debug_quoted(artist[i]);
    }
    artists += "]";
    // Doubled braces print literal braces in fmt; a missing media shows as None.
    return fmt::format(
        "MediaCore {{ media: {}, media_type: {}, title: {}, artist: {}, sample_rate: {}, channels: "
        "{} }}",
        media ? media->debug() : std::string("None"), debug_name(media_type),
        common::debug_quoted(title), artists, sample_rate, channels);
}

}  // namespace vellplayer::media
