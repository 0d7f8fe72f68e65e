#include "queue.hpp"

#include <utility>

namespace vellplayer::queue {

namespace {

const MediaCore* view(const std::optional<MediaCore>& slot) { return slot ? &*slot : nullptr; }

}  // namespace

void MediaQueue::add_song(MediaCore item) { upcoming.push_back(std::move(item)); }

void MediaQueue::play_next(MediaCore item) { upcoming.push_front(std::move(item)); }

const MediaCore* MediaQueue::skip() {
    if (current) history.push_back(std::move(*current));
    current.reset();
    if (fading_in) {
        current = std::exchange(fading_in, std::nullopt);
    } else if (!upcoming.empty()) {
        current = std::move(upcoming.front());
        upcoming.pop_front();
    }
    return view(current);
}

const MediaCore* MediaQueue::end_fade() {
    if (current) history.push_back(std::move(*current));
    current = std::exchange(fading_in, std::nullopt);
    return view(current);
}

const MediaCore* MediaQueue::end_fade_previous() {
    if (current && !replaying) upcoming.push_front(std::move(*current));
    replaying = false;
    current = std::exchange(fading_in, std::nullopt);
    return view(current);
}

const MediaCore* MediaQueue::previous_song() {
    if (history.empty()) return view(current);
    if (current) upcoming.push_front(std::move(*current));
    current = std::move(history.back());
    history.pop_back();
    return view(current);
}

// The items in `current` and `fading_in` are still being played by the decoders, which end them
// with end_fade: dropping them here would make the next song's end_fade move the wrong item, so
// that a song pushed after the clear would never be current and history would run one song
// ahead.
void MediaQueue::clear() {
    upcoming.clear();
    history.clear();
}

namespace {

// Moves the source's next item into `current` when that is empty, else into `fading_in`; leaves
// everything as it is when both are taken or the source is empty. Gives the slot the fill is for.
template <typename Take>
const std::optional<MediaCore>& fill(MediaQueue& q, bool source_empty, Take take) {
    std::optional<MediaCore>& slot = q.current ? q.fading_in : q.current;
    if (!source_empty && !slot) slot = take();
    return slot;
}

}  // namespace

const std::optional<MediaCore>& MediaQueue::fill_next() {
    return fill(*this, upcoming.empty(), [&] {
        MediaCore item = std::move(upcoming.front());
        upcoming.pop_front();
        return item;
    });
}

const std::optional<MediaCore>& MediaQueue::fill_previous() {
    if (history.empty()) {
        if (current && !fading_in) {
            fading_in = current;
            replaying = true;
        }
        return current ? fading_in : current;
    }
    return fill(*this, false, [&] {
        MediaCore item = std::move(history.back());
        history.pop_back();
        return item;
    });
}

}  // namespace vellplayer::queue
