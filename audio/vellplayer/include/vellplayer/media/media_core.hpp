#pragma once
// One playable item: the media object plus what the engine needs to know before playing it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vellplayer/media/interface.hpp"

namespace vellplayer::media {

class MediaCoreBuilder;

// Every item is a song (a message is a song item played by the message decoder); the kind stays
// because the item's debug form, which the logs show, names it ("media_type: Song").
enum class MediaType : std::uint8_t { Song = 0 };

std::string_view debug_name(MediaType type) noexcept;

struct MediaCore {
    std::unique_ptr<Media> media;
    MediaType media_type = MediaType::Song;
    std::string title;
    std::vector<std::string> artist;
    std::int32_t sample_rate = 0;
    std::size_t channels = 0;

    MediaCore() = default;
    MediaCore(std::unique_ptr<Media> m, MediaType type, std::string t, std::vector<std::string> a,
              std::int32_t rate, std::size_t ch);
    // Copies share the media's open decoder (through clone_box).
    MediaCore(const MediaCore& other);
    MediaCore& operator=(const MediaCore& other);
    MediaCore(MediaCore&&) noexcept = default;
    MediaCore& operator=(MediaCore&&) noexcept = default;
    ~MediaCore() = default;

    // The only way to make an item.
    static MediaCoreBuilder builder(std::string path);

    const std::string& get_path() const;

    // The debug form:
    //   MediaCore { media: …, media_type: Song, title: "…", artist: [...], sample_rate: …,
    //               channels: … }
    std::string debug() const;
};

}  // namespace vellplayer::media
