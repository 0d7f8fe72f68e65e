#include "media/mpg123_handle.hpp"

#include <mutex>

#include "media/output_format.hpp"

namespace vellplayer::media {
namespace {

// How far libmpg123 searches for the next frame header, at the start of a file and after a
// damaged stretch: data with no frame within this distance is not MP3. The search costs time in
// proportion to the bytes searched (measured: 10 MB of zeros or of random bytes took 3.6 s to 17 s
// to refuse without a bound, 0.36 to 1.7 µs per byte depending on the machine), so a large file
// that is not MP3 held its caller for seconds to minutes. 128 KiB refuses any such file in 0.05 s
// to 0.23 s whatever its size (measured on the slower machine for 10 MB and 50 MB). It still spans
// a whole lost cluster of the largest default cluster size of the file systems on media cards and
// sticks (exFAT: 128 KiB), about 8 s of a 128 kbit/s song: a song with such a stretch measures and
// plays to its end, while a longer gap ends its measured length there.
constexpr long resync_limit = 128 * 1024;

// How much more junk than MPEG frames a file may hold when its frames are counted. Each resync is
// bounded by resync_limit, but a file of sparse frames (two valid frames after every 100 KiB of
// random bytes) never needs a longer one: counting the frames of such a 30 MB file searched all of
// it, 32 s here (96 s under ASan), holding the caller all that time. Measured with frame and junk
// bytes counted as below: that file holds about 120 bytes of junk per byte of frames (it is refused
// after 0.35 s, after 170 KB of junk against 22 KB of frames); a 3 s song with a 100 KB damaged
// stretch holds about 1 (96 KB of frames); a 5 min song with one lost 128 KiB cluster 0.03
// (4.8 MB of frames). Allowing at most one resync distance more junk than frames keeps every song
// with a damaged stretch of up to resync_limit, however short the song, and refuses a file that is
// mostly junk within about twice the search that refuses pure junk.
constexpr std::uint64_t junk_allowance = resync_limit;

// No MPEG audio stream is thinner than 8 kbit/s (MPEG-2 and 2.5 layer III at their lowest rate),
// so a file holds at most one second of sound per 1000 bytes. A LAME/Info header that claims more
// is damaged, and the file is scanned instead.
constexpr std::uint64_t min_bytes_per_second = 1000;

// The play time of `samples` output samples at `rate` Hz, computed without overflow; absent when
// it is beyond what a Duration holds.
std::optional<Duration> samples_duration(std::uint64_t samples, std::uint64_t rate) noexcept {
    constexpr std::uint64_t ns_per_second = 1'000'000'000;
    const std::uint64_t seconds = samples / rate;
    const std::uint64_t rest_ns = samples % rate * ns_per_second / rate;
    if (seconds > static_cast<std::uint64_t>(Duration::max().count()) / ns_per_second - 1)
        return {};
    return Duration(static_cast<Duration::rep>(seconds * ns_per_second + rest_ns));
}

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
    // there; a damaged stretch in the middle of a song is skipped instead, up to the next frame,
    // as long as the next frame comes within resync_limit bytes.
    if (mpg123_param(mh, MPG123_RESYNC_LIMIT, resync_limit, 0) != MPG123_OK) return false;
    if (mpg123_format_none(mh) != MPG123_OK) return false;
    return mpg123_format(mh, output_rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
}

// The length in output samples of the stream opened on `mh`, whose first frame has been parsed,
// counted frame by frame to its end as mpg123_scan counts it (only headers are read, nothing is
// decoded); then back at the start. Absent for a file that holds more junk than frames by over
// junk_allowance, which is given up on as soon as that is so.
std::optional<off_t> count_samples(mpg123_handle* mh) noexcept {
    std::uint64_t frame_bytes = 0;
    std::uint64_t junk_bytes = 0;
    off_t frame_end = -1;  // where the frame before ends
    for (int r = MPG123_OK; r == MPG123_OK || r == MPG123_NEW_FORMAT;
         r = mpg123_framebyframe_next(mh)) {
        mpg123_frameinfo info{};
        if (mpg123_info(mh, &info) != MPG123_OK || info.framesize <= 0) return {};
        const off_t at = mpg123_framepos(mh);
        if (frame_end >= 0 && at > frame_end)
            junk_bytes += static_cast<std::uint64_t>(at - frame_end);
        frame_end = at + info.framesize;
        frame_bytes += static_cast<std::uint64_t>(info.framesize);
        if (junk_bytes > frame_bytes + junk_allowance) return {};
    }
    // Past the last frame, the position is the length: measured equal to mpg123_scan's for CBR,
    // VBR, 48 kHz, 22.05 kHz mono and damaged files.
    const off_t samples = mpg123_tell(mh);
    if (samples < 0 || mpg123_seek(mh, 0, SEEK_SET) < 0) return {};
    return samples;
}

}  // namespace

Mpg123Handle new_output_handle() noexcept {
    init_library();
    int err = MPG123_OK;
    Mpg123Handle mh(mpg123_new(nullptr, &err));
    if (!mh || !configure(mh.get())) return nullptr;
    return mh;
}

std::optional<Duration> measure_duration(mpg123_handle* mh, std::uint64_t file_bytes) noexcept {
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
    bool from_header = enc_delay >= 0;
    if (from_header) {
        const off_t samples = mpg123_length(mh);
        from_header = samples >= 0 &&
                      static_cast<std::uint64_t>(samples) / static_cast<std::uint64_t>(rate) <=
                          file_bytes / min_bytes_per_second;
    }
    const std::optional<off_t> samples = from_header ? std::optional<off_t>(mpg123_length(mh))
                                                     : count_samples(mh);
    if (!samples || *samples < 0) return {};
    return samples_duration(static_cast<std::uint64_t>(*samples), static_cast<std::uint64_t>(rate));
}

int decode_mp3_frame(mpg123_handle* mh, unsigned char** audio, std::size_t* bytes) noexcept {
    for (;;) {
        // The header is parsed first, so that a frame of another layer is never decoded.
        const int r = mpg123_framebyframe_next(mh);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) return r;
        mpg123_frameinfo info{};
        if (mpg123_info(mh, &info) != MPG123_OK) return MPG123_ERR;
        if (info.layer != 3) continue;
        off_t frame_number = 0;
        return mpg123_framebyframe_decode(mh, &frame_number, audio, bytes);
    }
}

std::optional<std::pair<std::int32_t, std::size_t>> probe_first_frame(mpg123_handle* mh) noexcept {
    for (;;) {
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int r = decode_mp3_frame(mh, &audio, &bytes);
        if (r == MPG123_OK && bytes == 0) continue;
        if (r != MPG123_OK) return {};
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return {};
        return std::pair{static_cast<std::int32_t>(rate), static_cast<std::size_t>(channels)};
    }
}

}  // namespace vellplayer::media
