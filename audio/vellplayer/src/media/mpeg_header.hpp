#pragma once
// MPEG audio frame headers and the LAME/Info header of a stream's first frame, read from the
// bytes alone: the measuring pass and the decoder's frame loop decide with these which bytes are
// frames of the song, before libmpg123 sees any of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vellplayer::media {

enum class MpegVersion : std::uint8_t { Mpeg1, Mpeg2, Mpeg25 };

struct FrameHeader {
    MpegVersion version = MpegVersion::Mpeg1;
    int layer = 3;         // 1, 2 or 3
    bool crc = false;      // a 16-bit CRC follows the header
    int bitrate_kbps = 0;  // 0: free format, the size comes from the distance to the next
    std::int32_t sample_rate = 0;
    bool padding = false;  // one slot more
    int channel_mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int mode_extension = 0;

    // Samples per channel that the frame decodes to.
    int samples() const noexcept;
    // Bytes of one padding slot: 4 for layer I, else 1.
    std::size_t slot_bytes() const noexcept { return layer == 1 ? 4 : 1; }
    // The whole frame in bytes, header included; 0 for free format.
    std::size_t size() const noexcept;
    // The smallest frame of this version, layer and rate (lowest bit rate, no padding).
    std::size_t smallest_size() const noexcept;
    // The largest frame of this version, layer and rate (highest bit rate, padded).
    std::size_t largest_size() const noexcept;
    // Bytes between the header (and CRC) and where a layer III frame's main data starts.
    std::size_t side_info_bytes() const noexcept;
    // Frames of one stream share version, layer, rate and being free format or not: libmpg123
    // converts and decodes such frames alike, and a frame of another kind is damage.
    bool same_kind(const FrameHeader& other) const noexcept;
};

// The header at `bytes` (at least 4 of them), when it is a valid one: sync word, a defined
// version, layer, bit rate and sample rate.
std::optional<FrameHeader> parse_frame_header(const unsigned char* bytes) noexcept;

// Bits that two headers of one free-format stream share (all but padding, private bit and mode
// extension): the size of a free-format frame is the distance to the next header that matches.
bool same_free_format_stream(const unsigned char* a, const unsigned char* b) noexcept;

// In MPEG-1 layer II, the joint-stereo bound may name more subbands than the frame's allocation
// table has; libmpg123 then decodes with the bound cut to that table and writes a line of its own
// about it to standard error whatever its flags say. The mode extension that names the cut
// bound, to be written into the copy of the header given to libmpg123; none when it already fits.
std::optional<int> fitted_mode_extension(const FrameHeader& header) noexcept;

// The numbers of a Xing/Info header, as LAME writes it into the stream's first frame.
struct InfoHeader {
    std::optional<std::uint32_t> frames;  // audio frames after this one
    std::optional<std::uint32_t> bytes;   // the stream's bytes, this frame included
};

// The Xing/Info header in a layer III frame (`frame` is the whole frame), or none.
std::optional<InfoHeader> parse_info_header(std::span<const unsigned char> frame,
                                            const FrameHeader& header) noexcept;

}  // namespace vellplayer::media
