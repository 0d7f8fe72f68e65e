#pragma once
// MP3 files made at test time: a sine tone from sox, encoded by lame, tagged by lame or by a small
// ID3v2.4 writer of our own (for what lame cannot write, such as several artists in one frame).
// Every file is deterministic: the same options give the same bytes.
//
// Each helper throws std::runtime_error when a tool is missing or fails, so a broken fixture
// stops the test at once instead of testing the wrong file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct ToneMp3 {
    double seconds = 3.0;
    double frequency = 440.0;  // Hz of the sine
    double amplitude = 0.5;    // peak level, 1.0 = full scale (0.5 leaves room for the encoder)
    int sample_rate = 44100;   // of the source, kept by the encoder (22050, 48000, ...)
    int channels = 2;          // 1 or 2
    std::optional<std::string> title{};   // TIT2 (lame --tt); none: no title frame
    std::optional<std::string> artist{};  // TPE1 (lame --ta); none: no artist frame
    bool id3v2_only = true;    // false: lame's default tagging, an ID3v1 tag at the end as well
    bool vbr = false;          // false: CBR 128 kbit/s; true: VBR quality 4
    bool info_tag = true;      // false: lame -t, no LAME/Info (Xing) header frame
    bool free_format = false;  // true: 400 kbit/s free format (no bit-rate index), not VBR
};

// Writes the tone as an MP3 file at `path` (any bytes, need not be UTF-8).
void make_tone_mp3(const std::filesystem::path& path, const ToneMp3& tone = {});

// Puts an ID3v2.4 tag in front of the MP3 data at `path`, replacing a leading ID3v2 tag the file
// already has: TIT2 when `title` is given, TPE1 with `artists` as values split by NUL bytes when
// the list is not empty (UTF-8 text encoding).
void write_id3v2_tag(const std::filesystem::path& path, const std::optional<std::string>& title,
                     const std::vector<std::string>& artists);

// Writes about `total_bytes` of pseudo-random bytes (the same on every run) with two MPEG frames
// after every 100 KiB: the first two frames of a CBR 128 kbit/s tone without a LAME/Info header.
// A file that is mostly junk, although no search for its next frame is long.
void write_sparse_frames(const std::filesystem::path& path, std::size_t total_bytes);

// `count` bytes of a pseudo-random sequence, the same for the same seed on every run.
std::string pseudo_random_bytes(std::size_t count, std::uint32_t seed = 1);

// `count` MPEG audio frames of `frame_bytes` each, with the 4-byte `header` and nothing else set:
// every bit allocation zero, so a layer I or II frame decodes to silence. No encoder here writes
// those layers.
std::string silent_frames(std::string_view header, std::size_t frame_bytes, std::size_t count);

// The bytes of an MP3 file after a leading ID3v2 tag.
std::string without_leading_tag(const std::string& bytes);

}  // namespace test_support
