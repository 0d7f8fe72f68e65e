#pragma once
// The media folder as start-up reads it: one listing, in the order the directory gives its entries.

#include <expected>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace playhost {

inline constexpr std::string_view media_folder = "/opt/media/audio/";

// The names of every entry of `folder` (files, folders, links, anything; not "." and ".."), in
// directory order, unsorted. Fails when the folder cannot be opened or an entry cannot be read.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> list_folder(
    const std::string& folder);

// Fisher-Yates: from the last position down to 1, swap with a position drawn uniformly from
// 0 up to it. Fewer than two items stay as they are.
template <typename T, typename Generator>
void shuffle_items(std::vector<T>& items, Generator& generator) {
    for (std::size_t i = items.size(); i-- > 1;) {
        std::uniform_int_distribution<std::size_t> pick(0, i);
        const std::size_t j = pick(generator);
        if (i != j) std::swap(items[i], items[j]);
    }
}

}  // namespace playhost
