#include "media/frame_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vellplayer::media {
namespace {

// How much more junk than frames a file may hold. Each resync is bounded by resync_limit, but a
// file of sparse frames (two valid frames after every 100 KiB of random bytes) never needs a
// longer one: counting the frames of such a 30 MB file searched all of it, holding the caller for
// seconds. That file holds about 120 bytes of junk per byte of frames (it is refused after about
// 170 KB of junk against 22 KB of frames); a 3 s song with a 100 KB damaged stretch holds about 1
// (96 KB of frames); a 5 min song with one lost 128 KiB cluster 0.03 (4.8 MB of frames). Allowing
// at most one resync distance more junk than frames keeps every song with a damaged stretch of up
// to resync_limit, however short the song, and refuses a file that is mostly junk within about
// twice the search that refuses pure junk.
constexpr std::uint64_t junk_allowance = resync_limit;

// Reads go in blocks of this size (the whole of most small files at once).
constexpr std::size_t block_bytes = 64 * 1024;

// What the searches for free-format frame sizes may look at in all, so that a file of headers
// that never match costs time in proportion to its size like any other.
constexpr std::uint64_t free_search_budget = 4 * resync_limit;

// Runs of frames at the start compared to find the song's: a short run of another kind may come
// before it (a jingle, a few frames of another layer), rarely more than one.
constexpr int leading_runs = 4;
// How far a run at the start is followed: one this long is the song's, whatever comes after it.
// It holds several seconds of a jingle at any bit rate.
constexpr std::uint64_t leading_run_limit = resync_limit;

std::uint32_t little_endian32(const unsigned char* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

FrameReader::FrameReader(int fd, std::uint64_t file_size)
    : fd_(fd),
      file_size_(file_size),
      audio_end_(file_size),
      free_search_left_(free_search_budget) {}

FrameReader FrameReader::again(FrameReader&& used) noexcept {
    FrameReader reader(used.fd_, used.file_size_);
    reader.buffer_ = std::move(used.buffer_);
    reader.buffer_size_ = std::exchange(used.buffer_size_, 0);
    reader.buffer_offset_ = used.buffer_offset_;
    reader.buffer_fill_ = std::exchange(used.buffer_fill_, 0);
    // Where the stream and the song start and end is known already.
    if (used.started_) {
        reader.audio_begin_ = used.audio_begin_;
        reader.audio_end_ = used.audio_end_;
        reader.pos_ = used.song_begin_;
        reader.search_from_ = used.song_begin_;
        reader.song_begin_ = used.song_begin_;
        reader.started_ = true;
    }
    return reader;
}

std::expected<std::size_t, std::error_code> FrameReader::fill_slow(std::uint64_t offset,
                                                                   std::size_t count) {
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, audio_end_);
    if (offset >= end) return 0;
    const std::uint64_t buffered_end = buffer_offset_ + buffer_fill_;
    if (offset >= buffer_offset_ && end <= buffered_end) return end - offset;

    // Keep what is still ahead, then read whole blocks after it.
    const std::size_t wanted = static_cast<std::size_t>(end - offset);
    const std::size_t keep = offset >= buffer_offset_ && offset < buffered_end
                                 ? static_cast<std::size_t>(buffered_end - offset)
                                 : 0;
    const std::size_t size = std::max(buffer_size_, std::max(wanted, block_bytes));
    if (size > buffer_size_) {
        auto larger = std::make_unique_for_overwrite<unsigned char[]>(size);
        if (keep > 0) std::memcpy(larger.get(), at(offset), keep);
        buffer_ = std::move(larger);
        buffer_size_ = size;
    } else if (keep > 0) {
        std::memmove(buffer_.get(), at(offset), keep);
    }
    buffer_fill_ = keep;
    buffer_offset_ = offset;
    while (buffer_fill_ < wanted) {
        const std::uint64_t read_at = buffer_offset_ + buffer_fill_;
        const std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_size_ - buffer_fill_, file_size_ - read_at));
        ssize_t n = 0;
        do {
            n = ::pread(fd_, buffer_.get() + buffer_fill_, room, static_cast<off_t>(read_at));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (n == 0) {
            // Shorter than when it was opened: the stream ends where the file does now.
            audio_end_ = read_at;
            break;
        }
        buffer_fill_ += static_cast<std::size_t>(n);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(end, buffer_offset_ + buffer_fill_) -
                                    offset);
}

std::error_code FrameReader::start() {
    // Leading ID3v2 tags (some taggers add one before another): header, body and an optional
    // footer each.
    for (;;) {
        auto head = fill(audio_begin_, 10);
        if (!head) return head.error();
        if (*head < 10 || std::memcmp(at(audio_begin_), "ID3", 3) != 0) break;
        const unsigned char* h = at(audio_begin_);
        std::uint64_t body = 0;
        for (int i = 6; i < 10; ++i) body = body << 7 | (h[i] & 0x7fu);
        audio_begin_ = std::min(file_size_,
                                audio_begin_ + 10 + body + ((h[5] & 0x10) != 0 ? 10 : 0));
    }
    audio_begin_ = std::min(audio_begin_, audio_end_);  // the file may have shrunk meanwhile
    // An ID3v1 tag, and before it an APEv2 tag, at the end. Read apart from the buffer, which
    // stays at the stream's start.
    std::array<unsigned char, 128 + 32> tail{};
    const auto tail_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(tail.size(), audio_end_ - audio_begin_));
    const std::uint64_t tail_offset = audio_end_ - tail_bytes;
    std::size_t got = 0;
    if (const auto buffered_tail = buffered(tail_offset);
        tail_bytes > 0 && buffered_tail.size() >= tail_bytes) {
        std::memcpy(tail.data(), buffered_tail.data(), tail_bytes);
        got = tail_bytes;
    }
    while (got < tail_bytes) {
        ssize_t n = 0;
        do {
            n = ::pread(fd_, tail.data() + got, tail_bytes - got,
                        static_cast<off_t>(tail_offset + got));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::error_code(errno, std::generic_category());
        if (n == 0) break;  // shorter than when it was opened: no tag is looked for
        got += static_cast<std::size_t>(n);
    }
    if (got == tail_bytes) {
        const unsigned char* end = tail.data() + tail_bytes;
        if (tail_bytes >= 128 && std::memcmp(end - 128, "TAG", 3) == 0) {
            audio_end_ -= 128;
            end -= 128;
        }
        if (end - tail.data() >= 32 && std::memcmp(end - 32, "APETAGEX", 8) == 0) {
            const unsigned char* f = end - 32;
            // The size counts the items and the footer; a header of 32 bytes may come first.
            const std::uint64_t size = std::uint64_t{little_endian32(f + 12)} +
                                       ((f[23] & 0x80) != 0 ? 32 : 0);
            if (size <= audio_end_ - audio_begin_) audio_end_ -= size;
        }
    }
    const auto first = song_start();
    if (!first) return first.error();
    song_begin_ = *first;
    pos_ = *first;
    search_from_ = *first;
    started_ = true;
    return {};
}

std::expected<std::optional<FrameReader::Run>, std::error_code> FrameReader::run_at(
    std::uint64_t offset, std::uint64_t limit) {
    auto n = fill(offset, 4);
    if (!n) return std::unexpected(n.error());
    if (*n < 4) return std::nullopt;
    const std::optional<FrameHeader> kind = parse_frame_header(at(offset));
    if (!kind) return std::nullopt;
    Run run{*kind, offset, 0, false};
    while (run.bytes < limit) {
        const std::uint64_t here = offset + run.bytes;
        n = fill(here, 4);
        if (!n) return std::unexpected(n.error());
        if (*n < 4) break;
        const std::optional<FrameHeader> h = parse_frame_header(at(here));
        if (!h || !h->same_kind(*kind) || h->bitrate_kbps == 0) break;
        const std::size_t size = h->size();
        n = fill(here, size + 4);
        if (!n) return std::unexpected(n.error());
        if (*n < size) break;
        if (*n == size) {
            run.bytes += size;
            run.ends_stream = true;
            break;
        }
        // A frame is one of the run when the next header follows it: the first frame found by
        // searching needs that as confirmation, and the last one is then the frame before a gap.
        const std::optional<FrameHeader> next = parse_frame_header(at(here) + size);
        if (!next || !next->same_kind(*kind)) {
            if (run.bytes > 0) run.bytes += size;
            break;
        }
        run.bytes += size;
    }
    if (run.bytes == 0) return std::nullopt;
    return run;
}

std::expected<std::uint64_t, std::error_code> FrameReader::song_start() {
    // A song whose LAME/Info header counts the bytes up to the end starts there, as nearly every
    // file does: nothing more is read.
    {
        const auto n = fill(audio_begin_, largest_frame);
        if (!n) return std::unexpected(n.error());
        if (*n >= 4) {
            const std::optional<FrameHeader> h = parse_frame_header(at(audio_begin_));
            if (h && h->bitrate_kbps != 0 && h->size() <= *n) {
                const std::optional<InfoHeader> info = parse_info_header(
                    {at(audio_begin_), h->size()}, *h);
                const std::uint64_t stream = audio_end_ - audio_begin_;
                if (info && info->bytes &&
                    std::max<std::uint64_t>(*info->bytes, stream) -
                            std::min<std::uint64_t>(*info->bytes, stream) <=
                        2 * h->largest_size())
                    return audio_begin_;
            }
        }
    }
    // Otherwise the runs of frames of one kind at the start are compared, each as far as a
    // leading run may be long: where a shorter run of another kind comes first (a jingle at
    // another rate, a few frames of another layer), the song is the longer run after it. A run
    // of the same kind after a gap is the same song, damaged; free format, which has no size to
    // walk by, ends the comparison.
    std::uint64_t best_start = audio_begin_;
    std::optional<Run> best;
    std::uint64_t from = audio_begin_;
    for (int count = 0; count < leading_runs; ++count) {
        std::optional<Run> run;
        for (std::uint64_t p = from; p - from <= resync_limit;) {
            const auto n = fill(p, 4);
            if (!n) return std::unexpected(n.error());
            if (*n < 4) break;
            if (*at(p) != 0xff) {
                // On to the next byte that may start a header, within what is buffered.
                const std::size_t ahead = static_cast<std::size_t>(buffer_offset_ + buffer_fill_ -
                                                                   p);
                const void* ff = std::memchr(at(p), 0xff, ahead);
                p = ff == nullptr ? p + ahead
                                  : p + static_cast<std::size_t>(
                                            static_cast<const unsigned char*>(ff) - at(p));
                continue;
            }
            const std::optional<FrameHeader> h = parse_frame_header(at(p));
            if (h && h->bitrate_kbps == 0) return best_start;
            auto found = run_at(p, leading_run_limit);
            if (!found) return std::unexpected(found.error());
            if (*found) {
                run = *found;
                break;
            }
            ++p;
        }
        if (!run || (best && run->kind.same_kind(best->kind))) break;
        if (!best || run->bytes > best->bytes) {
            best = run;
            best_start = run->start;
        }
        if (run->ends_stream || run->bytes >= leading_run_limit) break;
        from = run->start + run->bytes;
    }
    return best_start;
}

std::expected<std::size_t, std::error_code> FrameReader::free_format_size(
    const FrameHeader& header) {
    if (free_search_left_ == 0) return 0;
    const auto n = fill(pos_, largest_frame + 4);
    if (!n) return std::unexpected(n.error());
    const std::size_t reach = std::min<std::size_t>(
        *n,
        static_cast<std::size_t>(std::min<std::uint64_t>(largest_frame + 4, free_search_left_)));
    const unsigned char* first = at(pos_);
    for (std::size_t d = 4; d + 4 <= reach; ++d) {
        if (first[d] == 0xff && same_free_format_stream(first, first + d)) {
            free_search_left_ -= d;
            if (d < header.smallest_size()) return 0;
            return d;
        }
    }
    free_search_left_ -= std::min<std::uint64_t>(reach, free_search_left_);
    return 0;
}

std::expected<std::optional<MpegFrame>, std::error_code> FrameReader::frame_here() {
    const unsigned char* bytes = at(pos_);
    const std::uint32_t raw = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                              std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
    // Most frames repeat a header seen just before (a constant bit rate, at most two paddings).
    // The last header parsed before the first frame was taken is that frame's own.
    if (!kind_ || raw != known_raw_) {
        const std::optional<FrameHeader> parsed = parse_frame_header(bytes);
        if (!parsed || (kind_ && !parsed->same_kind(*kind_))) return std::nullopt;
        std::size_t size = parsed->size();
        if (parsed->bitrate_kbps == 0) {
            if (kind_) {
                size = free_size_ + (parsed->padding ? parsed->slot_bytes() : 0);
            } else {
                const auto found = free_format_size(*parsed);
                if (!found) return std::unexpected(found.error());
                size = *found;
            }
        }
        const std::size_t least = 4 + (parsed->crc ? 2 : 0) +
                                  (parsed->layer == 3 ? parsed->side_info_bytes() : 0);
        if (size < least) return std::nullopt;
        known_raw_ = raw;
        known_header_ = *parsed;
        known_size_ = size;
    }
    const FrameHeader* const header = &known_header_;
    const std::size_t size = known_size_;

    // One byte more than the frame tells whether it ends the stream; four more hold the next
    // header.
    const auto n = fill(pos_, size + 4);
    if (!n) return std::unexpected(n.error());
    if (*n < size) return std::nullopt;  // cut short: not played
    // A frame right after the one before is the song's; one found by searching must be followed by
    // another of its kind (or end the stream), which random bytes almost never are.
    const bool in_step = have_frame_ && pos_ == search_from_;
    if (!in_step && *n == size + 4) {
        const unsigned char* following = at(pos_) + size;
        const std::optional<FrameHeader> next = parse_frame_header(following);
        if (!next || !next->same_kind(kind_ ? *kind_ : *header)) return std::nullopt;
        if (header->bitrate_kbps == 0 && !same_free_format_stream(at(pos_), following))
            return std::nullopt;
    }

    MpegFrame frame{*header, {at(pos_), size}, pos_, false};
    frame.info = header->layer == 3 && parse_info_header(frame.bytes, *header).has_value();
    if (!kind_) {
        kind_ = *header;
        if (header->bitrate_kbps == 0)
            free_size_ = size - (header->padding ? header->slot_bytes() : 0);
    }
    return frame;
}

std::expected<std::optional<MpegFrame>, std::error_code> FrameReader::next() {
    if (!started_) {
        if (const std::error_code ec = start()) return std::unexpected(ec);
    }
    while (!done_) {
        if (pos_ - search_from_ > resync_limit) break;
        const auto n = fill(pos_, 4);
        if (!n) return std::unexpected(n.error());
        if (*n < 4) break;
        if (*at(pos_) != 0xff) {
            // On to the next byte that may start a header, within what is buffered.
            const std::size_t ahead = static_cast<std::size_t>(buffer_offset_ + buffer_fill_ -
                                                               pos_);
            const void* ff = std::memchr(at(pos_), 0xff, ahead);
            pos_ = ff == nullptr ? pos_ + ahead
                                 : pos_ + static_cast<std::size_t>(
                                              static_cast<const unsigned char*>(ff) - at(pos_));
            continue;
        }
        auto frame = frame_here();
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) {
            ++pos_;
            continue;
        }
        if (have_frame_) junk_bytes_ += pos_ - search_from_;
        frame_bytes_ += (*frame)->bytes.size();
        if (junk_bytes_ > frame_bytes_ + junk_allowance) {
            refused_ = true;
            break;
        }
        have_frame_ = true;
        pos_ += (*frame)->bytes.size();
        search_from_ = pos_;
        return frame;
    }
    done_ = true;
    return std::nullopt;
}

}  // namespace vellplayer::media
