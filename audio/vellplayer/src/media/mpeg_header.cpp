/*
 * Decodes the four header bytes of an MPEG audio frame into a FrameHeader and derives frame sizes
 * and sample counts from the bit-rate tables and size formulas. parse_frame_header checks the sync
 * bits and rejects reserved codes; the size methods then look up rows through bitrates().
 * parse_info_header finds a Xing or Info tag after a layer III frame's side information and reads
 * its big-endian counts. fitted_mode_extension computes the joint-stereo bound that libmpg123
 * would cut to.
 */
#include "media/mpeg_header.hpp"

#include <array>
#include <cstring>

namespace vellplayer::media {
namespace {

// kbit/s by bit-rate index 1..14 (0 is free format, 15 is invalid).
using RateRow = std::array<int, 15>;
constexpr RateRow mpeg1_layer1{0,   32,  64,  96,  128, 160, 192, 224,
                               256, 288, 320, 352, 384, 416, 448};
constexpr RateRow mpeg1_layer2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr RateRow mpeg1_layer3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr RateRow lsf_layer1{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr RateRow lsf_layer23{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// MPEG-2 and 2.5 share the low-rate rows, and their layers II and III share a single row.
const RateRow& bitrates(MpegVersion version, int layer) noexcept {
    if (version == MpegVersion::Mpeg1) {
        if (layer == 1) return mpeg1_layer1;
        return layer == 2 ? mpeg1_layer2 : mpeg1_layer3;
    }
    return layer == 1 ? lsf_layer1 : lsf_layer23;
}

// Bytes of a frame at `kbps` without padding.
std::size_t frame_bytes(const FrameHeader& h, int kbps) noexcept {
    const auto bits_per_second = static_cast<std::size_t>(kbps) * 1000;
    const auto rate = static_cast<std::size_t>(h.sample_rate);
    if (h.layer == 1) return 12 * bits_per_second / rate * 4;
    if (h.layer == 3 && h.version != MpegVersion::Mpeg1) return 72 * bits_per_second / rate;
    // Example: MPEG-1 layer III at 128 kbit/s and 44100 Hz gives 144 × 128000 / 44100 = 417 bytes
    // after integer division, or 418 when padded.
    return 144 * bits_per_second / rate;
}

std::uint32_t big_endian32(const unsigned char* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

}  // namespace

int FrameHeader::samples() const noexcept {
    if (layer == 1) return 384;
    if (layer == 3 && version != MpegVersion::Mpeg1) return 576;
    return 1152;
}

std::size_t FrameHeader::size() const noexcept {
    // A free-format frame's size is not in its header, so callers find it from the distance to the
    // next matching header.
    if (bitrate_kbps == 0) return 0;
    return frame_bytes(*this, bitrate_kbps) + (padding ? slot_bytes() : 0);
}

std::size_t FrameHeader::smallest_size() const noexcept {
    // Index 1 is the lowest defined rate and index 14 the highest; for MPEG-1 layer III at 44100
    // Hz these give 104 and 1045 bytes.
    return frame_bytes(*this, bitrates(version, layer)[1]);
}

std::size_t FrameHeader::largest_size() const noexcept {
    return frame_bytes(*this, bitrates(version, layer)[14]) + slot_bytes();
}

std::size_t FrameHeader::side_info_bytes() const noexcept {
    const bool mono = channel_mode == 3;
    if (version == MpegVersion::Mpeg1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

bool FrameHeader::same_kind(const FrameHeader& other) const noexcept {
    return version == other.version && layer == other.layer && sample_rate == other.sample_rate &&
           (bitrate_kbps == 0) == (other.bitrate_kbps == 0);
}

std::optional<FrameHeader> parse_frame_header(const unsigned char* bytes) noexcept {
    if (bytes[0] != 0xff || (bytes[1] & 0xe0) != 0xe0) return {};
    FrameHeader h;
    // Version code 1 is reserved.
    switch ((bytes[1] >> 3) & 3) {
        case 0: h.version = MpegVersion::Mpeg25; break;
        case 2: h.version = MpegVersion::Mpeg2; break;
        case 3: h.version = MpegVersion::Mpeg1; break;
        default: return {};
    }
    const int layer_bits = (bytes[1] >> 1) & 3;
    if (layer_bits == 0) return {};
    h.layer = 4 - layer_bits;
    h.crc = (bytes[1] & 1) == 0;
    // Example, with the bytes FF FB 90 00: MPEG-1, layer III and no CRC; bit-rate index 9 gives
    // 128 kbit/s, rate index 0 gives 44100 Hz, and the frame is stereo with no padding.
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 3;
    if (bitrate_index == 15 || rate_index == 3) return {};
    h.bitrate_kbps = bitrates(h.version, h.layer)[static_cast<std::size_t>(bitrate_index)];
    constexpr std::array<std::int32_t, 3> mpeg1_rates{44100, 48000, 32000};
    const int divisor = h.version == MpegVersion::Mpeg1   ? 1
                        : h.version == MpegVersion::Mpeg2 ? 2
                                                          : 4;
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them, so rate index 0 gives 22050 Hz
    // and 11025 Hz.
    h.sample_rate = mpeg1_rates[static_cast<std::size_t>(rate_index)] / divisor;
    h.padding = (bytes[2] & 2) != 0;
    h.channel_mode = bytes[3] >> 6;
    h.mode_extension = (bytes[3] >> 4) & 3;
    return h;
}

bool same_free_format_stream(const unsigned char* a, const unsigned char* b) noexcept {
    // Bytes 0 and 1 fix sync, version, layer and CRC. The masks drop the padding and private bits
    // of byte 2 and the mode extension of byte 3.
    return a[0] == b[0] && a[1] == b[1] && (a[2] & 0xfc) == (b[2] & 0xfc) &&
           (a[3] & 0xcf) == (b[3] & 0xcf);
}

std::optional<int> fitted_mode_extension(const FrameHeader& h) noexcept {
    if (h.layer != 2 || h.version != MpegVersion::Mpeg1 || h.channel_mode != 1) return {};
    // The allocation tables of 8 subbands (44.1 and 48 kHz) and 12 (32 kHz) serve up to
    // 48 kbit/s per channel; the others have 27 or 30, more than any bound.
    if (h.bitrate_kbps == 0 || h.bitrate_kbps / 2 > 48) return {};
    const int subbands = h.sample_rate == 32000 ? 12 : 8;
    const int bound = (h.mode_extension + 1) * 4;
    if (bound <= subbands) return {};
    // Example: at 44.1 kHz, mode_extension 3 asks for a bound of 16, which is above 8 subbands, so
    // 1 is returned, naming bound 8. At 32 kHz the result is 2, naming bound 12.
    return subbands / 4 - 1;
}

std::optional<InfoHeader> parse_info_header(std::span<const unsigned char> frame,
                                            const FrameHeader& h) noexcept {
    if (h.layer != 3) return {};
    // LAME writes the tag right after the side information even when the header announces a CRC
    // (lame -p); other writers may leave room for the CRC.
    const auto tag_at = [&](std::size_t at) {
        return frame.size() >= at + 8 && (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
                                          std::memcmp(frame.data() + at, "Info", 4) == 0);
    };
    // Example: for MPEG-1 stereo the tag starts at 4 + 32 = 36.
    std::size_t at = 4 + h.side_info_bytes();
    if (!tag_at(at)) {
        if (!h.crc || !tag_at(at + 2)) return {};
        at += 2;
    }
    const unsigned char* tag = frame.data() + at;
    const std::uint32_t flags = big_endian32(tag + 4);
    at += 8;
    InfoHeader info;
    if ((flags & 1) != 0) {
        // A frame count that is announced but cut off leaves both counts absent.
        if (frame.size() < at + 4) return info;
        info.frames = big_endian32(frame.data() + at);
        at += 4;
    }
    // The byte count comes after the frame count only when that count is present; otherwise it
    // sits right after the flags.
    if ((flags & 2) != 0 && frame.size() >= at + 4) info.bytes = big_endian32(frame.data() + at);
    return info;
}

}  // namespace vellplayer::media
