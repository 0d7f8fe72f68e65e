#pragma once

#include <expected>
#include <optional>
#include <string>

#include "vellplayer/errors/media_error.hpp"
#include "vellplayer/media/media_core.hpp"

namespace vellplayer::media {

class MediaCoreBuilder {
public:
    explicit MediaCoreBuilder(std::string path) : path_(std::move(path)) {}

    // Sets the title (the file's tag is then not read); replaces one set before.
    MediaCoreBuilder title(std::string title) &&;

    // Checks and measures the file and gives the item, or the first failing step's error.
    // Blocks the caller while it reads the file; the builder stays usable.
    [[nodiscard]] std::expected<MediaCore, errors::MediaCoreError> build() const;

private:
    std::string path_;
    std::optional<std::string> title_;
};

}  // namespace vellplayer::media
