#pragma once
// The frames of one song in a file, found from the bytes alone and read in blocks: the measuring
// pass counts them and the decoder feeds exactly them to libmpg123, so the measured length is what
// plays. The song's frames are those of one kind (version, layer, rate): the first frame's, unless
// a short run of it comes before a longer run of another kind; anything else, frames of another
// kind included, is damage that is skipped, within the bounds below.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "media/mpeg_header.hpp"

namespace vellplayer::media {

// No MPEG audio frame is larger: 640 kbit/s free format, the most any encoder writes, at 32 kHz
// is 2880 bytes; the largest of the bit-rate tables (layer II, 384 kbit/s, 32 kHz) 1729.
inline constexpr std::uint64_t largest_frame = 4096;

// The largest default cluster size of the file systems on media cards and sticks (exFAT): the
// stretch that one lost or overwritten cluster takes out of a song, about 8 s at 128 kbit/s.
inline constexpr std::uint64_t cluster_bytes = 128 * 1024;

// How far the search for the next frame header goes, at the start of a file and after a damaged
// stretch: data with no frame within this distance is not MP3, and a longer gap ends the song. A
// lost cluster leaves a gap of the cluster and the cut frames on both sides of it.
inline constexpr std::uint64_t resync_limit = cluster_bytes + 2 * largest_frame;

struct MpegFrame {
    FrameHeader header;
    std::span<const unsigned char> bytes;  // the whole frame, valid until the next read
    std::uint64_t offset = 0;              // in the file
    bool info = false;                     // a Xing/Info header frame: no sound of its own
};

class FrameReader {
public:
    // Reads the regular file `fd` of `file_size` bytes with pread, so readers may share it; the
    // descriptor stays the caller's.
    FrameReader(int fd, std::uint64_t file_size);

    // A reader of the same file from the song's first frame again, which keeps the bytes that
    // `used` holds and where it found the song: the decoder that probes a file after its
    // measuring pass reads nothing twice.
    static FrameReader again(FrameReader&& used) noexcept;

    // The song's next frame; none at its end. After a read error the next call reads again.
    [[nodiscard]] std::expected<std::optional<MpegFrame>, std::error_code> next();

    // The stream stopped because the file holds more junk than frames by over one resync
    // distance: a file of sparse frames among junk, which is refused as junk.
    bool refused() const noexcept { return refused_; }
    // Where the bytes of the stream end: before an ID3v1 or APEv2 tag at the end of the file.
    std::uint64_t audio_end() const noexcept { return audio_end_; }
    // Bytes of the leading ID3v2 tags (0 without one).
    std::uint64_t tag_end() const noexcept { return audio_begin_; }
    int fd() const noexcept { return fd_; }
    // The file's bytes from `offset` on that are read already; empty when it is not.
    std::span<const unsigned char> buffered(std::uint64_t offset) const noexcept {
        if (offset < buffer_offset_ || offset >= buffer_offset_ + buffer_fill_) return {};
        return {at(offset), static_cast<std::size_t>(buffer_offset_ + buffer_fill_ - offset)};
    }

private:
    // Frames of one kind, one after another.
    struct Run {
        FrameHeader kind;
        std::uint64_t start = 0;
        std::uint64_t bytes = 0;
        bool ends_stream = false;
    };

    std::error_code start();
    // Where the song's first frame is (the stream's start when no frame is found).
    std::expected<std::uint64_t, std::error_code> song_start();
    // The run that starts at `at`, followed for at most about `limit` bytes; none when no frame
    // there is followed by another of its kind.
    std::expected<std::optional<Run>, std::error_code> run_at(std::uint64_t at,
                                                              std::uint64_t limit);
    // Makes the `count` bytes at `offset` readable in the buffer, or as many as the stream has;
    // gives how many are there.
    std::expected<std::size_t, std::error_code> fill(std::uint64_t offset, std::size_t count) {
        // Inline for the common case of one frame after another within the buffer.
        const std::uint64_t end = offset + count;
        if (offset >= buffer_offset_ && end <= buffer_offset_ + buffer_fill_ && end <= audio_end_)
            return count;
        return fill_slow(offset, count);
    }
    std::expected<std::size_t, std::error_code> fill_slow(std::uint64_t offset, std::size_t count);
    const unsigned char* at(std::uint64_t offset) const noexcept {
        return buffer_.get() + (offset - buffer_offset_);
    }
    // The frame whose header is at pos_, when it is one of the song's.
    std::expected<std::optional<MpegFrame>, std::error_code> frame_here();
    // The size of a free-format frame starting at pos_: the distance to the next header of the
    // same stream; 0 when there is none within reach.
    std::expected<std::size_t, std::error_code> free_format_size(const FrameHeader& header);

    int fd_;
    std::uint64_t file_size_;
    bool started_ = false;
    std::uint64_t audio_begin_ = 0;
    std::uint64_t audio_end_ = 0;
    std::uint64_t song_begin_ = 0;  // where the song's first frame was found to be

    // Not zeroed when made: only what was read is ever looked at.
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t buffer_size_ = 0;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::size_t buffer_fill_ = 0;

    std::uint64_t pos_ = 0;          // where the next header is looked for
    std::uint64_t search_from_ = 0;  // the end of the last frame, or the stream's start
    bool have_frame_ = false;
    std::optional<FrameHeader> kind_;  // of the first frame
    std::size_t free_size_ = 0;        // a free-format stream's frame size without padding
    // The last header that was taken for one of the song's, and its frame's size.
    std::uint32_t known_raw_ = 0;
    FrameHeader known_header_;
    std::size_t known_size_ = 0;
    std::uint64_t free_search_left_;  // bytes that free-format size searches may still look at
    std::uint64_t frame_bytes_ = 0;
    std::uint64_t junk_bytes_ = 0;
    bool done_ = false;
    bool refused_ = false;
};

}  // namespace vellplayer::media
