#include "media/song_length.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "media/frame_reader.hpp"

namespace vellplayer::media {
namespace {

// The frames that the first read block holds, at most: enough to know a song's usual frame size
// without reading further into a large file.
constexpr std::uint64_t sample_frames = 64;
constexpr std::uint64_t sample_bytes = 64 * 1024;

// The play time of `samples` samples at `rate` Hz, computed without overflow; absent when it is
// beyond what a Duration holds.
std::optional<Duration> samples_duration(std::uint64_t samples, std::uint64_t rate) noexcept {
    constexpr std::uint64_t ns_per_second = 1'000'000'000;
    const std::uint64_t seconds = samples / rate;
    const std::uint64_t rest_ns = samples % rate * ns_per_second / rate;
    if (seconds > static_cast<std::uint64_t>(Duration::max().count()) / ns_per_second - 1)
        return {};
    return Duration(static_cast<Duration::rep>(seconds * ns_per_second + rest_ns));
}

struct Counted {
    std::uint64_t frames = 0;  // with sound: Info frames are not played
    std::uint64_t bytes = 0;   // of those frames
    int bitrate_kbps = -1;     // of all of them, or 0 when it varies (VBR, free format)

    void add(const MpegFrame& frame) noexcept {
        ++frames;
        bytes += frame.bytes.size();
        const int rate = frame.header.bitrate_kbps;
        bitrate_kbps = bitrate_kbps < 0 || bitrate_kbps == rate ? rate : 0;
    }
};

// Whether the header's numbers describe this file. Its byte count must be the stream's size
// within two frames (LAME's is exact): a file cut short, two files joined or junk after the song
// make them differ. Its frame count must give frames of a size that this version, layer and rate
// can have, and close to the size of the frames read so far: exactly that size, within the
// padding, for a constant bit rate; within half as much again either way for a variable one. A
// damaged count (halved, doubled, or all bits set) fails there; a VBR song whose first frames
// differ much from its average only costs a count.
bool header_agrees(const InfoHeader& info, const FrameHeader& h, std::uint64_t info_frame_bytes,
                   std::uint64_t stream_bytes, const Counted& sampled) {
    if (!info.frames || !info.bytes || *info.frames == 0) return false;
    const std::uint64_t claimed = *info.bytes;
    const std::uint64_t margin = 2 * h.largest_size();
    if (std::max(claimed, stream_bytes) - std::min(claimed, stream_bytes) > margin) return false;
    if (claimed <= info_frame_bytes) return false;
    const double average = static_cast<double>(claimed - info_frame_bytes) / *info.frames;
    if (h.bitrate_kbps != 0 && (average + 1 < static_cast<double>(h.smallest_size()) ||
                                average > static_cast<double>(h.largest_size())))
        return false;
    if (sampled.frames == 0) return true;
    const double seen = static_cast<double>(sampled.bytes) / static_cast<double>(sampled.frames);
    if (sampled.bitrate_kbps > 0) {
        // The padding makes frames one slot longer now and then, so that an average over n frames
        // is within a slot per n of the song's.
        const auto slots = static_cast<double>(h.slot_bytes());
        return std::abs(average - seen) <=
               slots / static_cast<double>(sampled.frames) + slots / *info.frames;
    }
    return average < seen * 1.5 && seen < average * 1.5;
}

// The most bytes that the check below reads at each point: from any offset to the end of the
// header after the next whole frame.
constexpr std::size_t check_window = 2 * largest_frame + 4;

// Whether the stream's bytes from `from` to `end` still hold frames of the song's kind all along.
// Damage that overwrites instead of inserting (a zeroed cluster, a file preallocated and written
// halfway, a worn card) keeps the file's size, and so the byte count of the LAME/Info header,
// while those frames no longer play. A window at every cluster's distance, and one at the end,
// must each hold a frame of that kind whose next header follows it (or which ends the stream):
// every overwritten stretch of a whole cluster or more holds one of the windows, which then
// holds no frame. Reading about 3 KiB per cluster keeps the check far cheaper than counting.
// Free format has no size to check by; such a stream is counted instead.
bool frames_all_along(const FrameReader& reader, const FrameHeader& kind, std::uint64_t from,
                      std::uint64_t end) {
    if (kind.bitrate_kbps == 0) return false;
    // Any offset is followed within this many bytes by a whole frame of the kind and the header
    // after it (2.9 KiB for MPEG-1 layer III).
    const std::size_t window_bytes = 2 * kind.largest_size() + 4;
    const std::uint64_t step = cluster_bytes - window_bytes;
    std::array<unsigned char, check_window> window;
    const auto holds_frames = [&](std::uint64_t at) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(window_bytes, end - at));
        std::size_t got = 0;
        // A small file is all in the reader's buffer already.
        if (const auto buffered = reader.buffered(at); buffered.size() >= want) {
            std::memcpy(window.data(), buffered.data(), want);
            got = want;
        }
        while (got < want) {
            ssize_t n = 0;
            do {
                n = ::pread(reader.fd(), window.data() + got, want - got,
                            static_cast<off_t>(at + got));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i + 4 <= got; ++i) {
            if (window[i] != 0xff) continue;
            const std::optional<FrameHeader> h = parse_frame_header(&window[i]);
            if (!h || !h->same_kind(kind) || h->bitrate_kbps == 0) continue;
            const std::size_t size = h->size();
            if (at + i + size == end) return true;
            if (i + size + 4 > got) continue;
            const std::optional<FrameHeader> next = parse_frame_header(&window[i + size]);
            if (next && next->same_kind(kind)) return true;
        }
        return false;
    };
    if (end <= from) return true;
    for (std::uint64_t at = from; at + window_bytes < end; at += step) {
        if (!holds_frames(at)) return false;
    }
    return holds_frames(end - std::min<std::uint64_t>(end - from, window_bytes));
}

}  // namespace

std::optional<Duration> measure_song(int fd, std::uint64_t file_size) {
    FrameReader reader(fd, file_size);
    return measure_song(reader);
}

std::optional<Duration> measure_song(FrameReader& reader) {
    const auto first = reader.next();
    if (!first || !*first) return {};
    const FrameHeader kind = (*first)->header;
    const std::uint64_t first_offset = (*first)->offset;
    const std::uint64_t first_bytes = (*first)->bytes.size();
    const std::optional<InfoHeader> info = (*first)->info ? parse_info_header((*first)->bytes, kind)
                                                          : std::nullopt;

    Counted counted;
    if (!(*first)->info) counted.add(**first);
    std::uint64_t reached = first_offset + first_bytes;
    // True for a frame, false at the end of the stream; none when reading failed.
    const auto count_next = [&]() -> std::optional<bool> {
        const auto frame = reader.next();
        if (!frame) return std::nullopt;
        if (!*frame) return false;
        if (!(*frame)->info) counted.add(**frame);
        reached = (*frame)->offset + (*frame)->bytes.size();
        return true;
    };

    std::optional<bool> more = true;
    if (info) {
        while (*more && counted.frames < sample_frames && reached < first_offset + sample_bytes) {
            more = count_next();
            if (!more) return {};
        }
        if (*more &&
            header_agrees(*info, kind, first_bytes, reader.audio_end() - first_offset, counted) &&
            frames_all_along(reader, kind, reached, reader.audio_end())) {
            return samples_duration(std::uint64_t{*info->frames} * kind.samples(),
                                    static_cast<std::uint64_t>(kind.sample_rate));
        }
    }
    while (*more) {
        more = count_next();
        if (!more) return {};
    }
    if (reader.refused()) return {};
    return samples_duration(counted.frames * static_cast<std::uint64_t>(kind.samples()),
                            static_cast<std::uint64_t>(kind.sample_rate));
}

}  // namespace vellplayer::media
