#pragma once
// The play order: items still to play, items played, the item playing and the item fading in.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <common/poison_mutex.hpp>

#include "vellplayer/media/media_core.hpp"

namespace vellplayer::queue {

using media::MediaCore;

struct MediaQueue {
    std::deque<MediaCore> upcoming;    // front is next
    std::vector<MediaCore> history;    // back is the most recent
    std::optional<MediaCore> current;  // during a crossfade: the item fading out
    std::optional<MediaCore> fading_in;
    // `fading_in` is `current` played again from its start (a previous-song step with no earlier
    // song): the end of `current` then drops it instead of queueing it again.
    bool replaying = false;

    static MediaQueue create() { return MediaQueue{}; }

    void add_song(MediaCore item);
    void play_next(MediaCore item);
    const MediaCore* skip();
    const MediaCore* end_fade();
    const MediaCore* end_fade_previous();
    // With no earlier song, `current` stays: it is played again from its start.
    const MediaCore* previous_song();
    // Empties `upcoming` and `history`; the items playing stay in their slots until they end.
    void clear();

    // Next fill: the front of `upcoming` into `current`, else into `fading_in`, else nothing.
    // Gives the slot the fill is for: `current` when it was empty, otherwise `fading_in` (which
    // keeps its item when both are taken: the decoder that filled joins the item fading in).
    const std::optional<MediaCore>& fill_next();
    // Previous fill: the same with the top of `history`; with no history, a copy of `current` into
    // `fading_in` (the song playing starts again).
    const std::optional<MediaCore>& fill_previous();
};

// The engine queue: shared by the controller and the three decoders, each holding the lock for
// one operation or slot fill, never across a send.
struct EngineQueue {
    std::mutex mutex;
    MediaQueue queue;  // guarded by mutex

    template <typename F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lk(mutex);
        return f(queue);
    }
};
using EngineQueueHandle = std::shared_ptr<EngineQueue>;

// The mirror read by VellPlayer: written only by the queue handler thread.
using Mirror = common::PoisonMutex<MediaQueue>;
// A volume value shared by VellPlayer (reads) and the queue handler (writes).
using SharedVolume = common::PoisonMutex<float>;

}  // namespace vellplayer::queue
