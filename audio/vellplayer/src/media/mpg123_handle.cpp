#include "media/mpg123_handle.hpp"

#include <mutex>

#include "media/output_format.hpp"

namespace vellplayer::media {
namespace {

// Older libmpg123 needs this once per process; newer ones ignore it.
void init_library() noexcept {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

bool configure(mpg123_handle* mh) noexcept {
    // Gapless trimming would cut the first and last frame of a LAME file to odd lengths; the
    // decoded output and the measured length both keep whole frames instead.
    if (mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK) return false;
    // Quiet: libmpg123 would write its warnings about damaged frames to standard error, which is
    // the service's log.
    if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0) != MPG123_OK)
        return false;
    if (mpg123_param(mh, MPG123_FORCE_RATE, output_rate, 0) != MPG123_OK) return false;
    if (mpg123_format_none(mh) != MPG123_OK) return false;
    return mpg123_format(mh, output_rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
}

}  // namespace

Mpg123Handle new_output_handle() noexcept {
    init_library();
    int err = MPG123_OK;
    Mpg123Handle mh(mpg123_new(nullptr, &err));
    if (!mh || !configure(mh.get()) || mpg123_open_feed(mh.get()) != MPG123_OK) return nullptr;
    return mh;
}

namespace {
thread_local Mpg123Handle probe_handle;
}  // namespace

Mpg123Handle take_probe_handle() noexcept {
    // Opening a stream anew resets the handle's decoder and stream state; its parameters stay.
    if (probe_handle && mpg123_open_feed(probe_handle.get()) == MPG123_OK)
        return std::move(probe_handle);
    probe_handle.reset();
    return new_output_handle();
}

void keep_probe_handle(Mpg123Handle mh) noexcept { probe_handle = std::move(mh); }

}  // namespace vellplayer::media
