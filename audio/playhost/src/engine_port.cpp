/*
 * Adapts the engine's item builder and its queue reads to the port's plain results. A build error
 * becomes its message text, and a queue read gives only the item's path.
 */
#include "engine_port.hpp"

#include <vellplayer/media/builder.hpp>

namespace playhost {

std::expected<MediaCore, std::string> EnginePort::build_item(
    const std::string& path, std::optional<std::string> title) const {
    auto builder = MediaCore::builder(path);
    // With a title, the builder is moved into the titled chain; without one, build() runs on the
    // builder as it is.
    auto built = title ? std::move(builder).title(std::move(*title)).build() : builder.build();
    if (!built) return std::unexpected(built.error().message());
    return std::move(*built);
}

std::expected<std::string, QueueError> EnginePort::get_current_song_path() const {
    auto item = player_.get_current_song();
    if (!item) return std::unexpected(item.error());
    return item->get_path();
}

std::expected<std::string, QueueError> EnginePort::get_next_song_path() const {
    auto item = player_.get_next_song();
    if (!item) return std::unexpected(item.error());
    return item->get_path();
}

}  // namespace playhost
