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
    if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0) != MPG123_OK)
        return false;
    if (mpg123_param(mh, MPG123_FORCE_RATE, output_rate, 0) != MPG123_OK) return false;
    // By default libmpg123 gives up after 1024 bytes without a frame header and ends the stream
    // there; a damaged stretch in the middle of a song is skipped instead, up to the next frame.
    if (mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK) return false;
    if (mpg123_format_none(mh) != MPG123_OK) return false;
    return mpg123_format(mh, output_rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
}

}  // namespace

Mpg123Handle new_output_handle() noexcept {
    init_library();
    int err = MPG123_OK;
    Mpg123Handle mh(mpg123_new(nullptr, &err));
    if (!mh || !configure(mh.get())) return nullptr;
    return mh;
}

std::optional<Duration> measure_duration(mpg123_handle* mh) noexcept {
    // Reading the format parses the first frame, and with it a LAME/Info tag when there is one.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) return {};

    long enc_delay = -1;
    double unused = 0;
    if (mpg123_getstate(mh, MPG123_ENC_DELAY, &enc_delay, &unused) != MPG123_OK) enc_delay = -1;
    // MPG123_ACCURATE is no test here: it is set for files without any Xing/Info header too,
    // whose header length is only an estimate from the file size.
    if (enc_delay < 0 && mpg123_scan(mh) != MPG123_OK) return {};

    const off_t samples = mpg123_length(mh);
    if (samples < 0) return {};
    const auto ns = static_cast<std::int64_t>(samples) * 1'000'000'000 / rate;
    return Duration(ns);
}

std::optional<std::pair<std::int32_t, std::size_t>> probe_first_frame(mpg123_handle* mh) noexcept {
    for (;;) {
        off_t frame_number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int r = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && bytes == 0)) continue;
        if (r != MPG123_OK) return {};
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return {};
        return std::pair{static_cast<std::int32_t>(rate), static_cast<std::size_t>(channels)};
    }
}

}  // namespace vellplayer::media
