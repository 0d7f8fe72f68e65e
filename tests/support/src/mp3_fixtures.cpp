/*
 * Builds MP3 test files. make_tone_mp3 makes a sine WAV with sox and encodes it with lame. The
 * other functions work on raw bytes: they prepend an ID3v2.4 tag, mix real frames with
 * pseudo-random filler, or repeat a given frame header. leading_tag_length finds where the audio
 * starts after a leading tag.
 */
#include "test_support/mp3_fixtures.hpp"

#include <sys/wait.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <common/process.hpp>

#include "test_support/temp_dir.hpp"

namespace test_support {
namespace {

// Throws when the program cannot start, exits nonzero or is ended by a signal, quoting its stderr.
void run(const std::vector<std::string>& argv) {
    auto out = common::run_process(argv);
    if (!out) throw std::runtime_error("cannot start " + argv.front());
    if (!WIFEXITED(out->wait_status) || WEXITSTATUS(out->wait_status) != 0)
        throw std::runtime_error(argv.front() + " failed: " + out->stderr_bytes);
}

std::string number(double value) {
    std::string s = std::to_string(value);  // fixed notation, enough digits for a fixture
    return s;
}

// Big-endian 28-bit size with the top bit of each byte clear, as ID3v2 writes sizes.
void put_synchsafe(std::string& out, std::size_t size) {
    if (size >= (std::size_t{1} << 28)) throw std::runtime_error("ID3v2 frame too large");
    // Example: 257 gives the bytes 00 00 02 01, since 257 = 2·128 + 1.
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<char>((size >> shift) & 0x7f));
}

std::size_t read_synchsafe(const std::string& bytes, std::size_t at) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
        size = (size << 7) | (static_cast<unsigned char>(bytes[at + i]) & 0x7f);
    return size;
}

void put_text_frame(std::string& out, const char* id, const std::vector<std::string>& values) {
    // The body is the encoding byte and then the values, separated by single NUL bytes; the
    // frame's size counts this body but not the 10-byte frame header.
    std::string body(1, '\x03');  // UTF-8
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) body.push_back('\0');
        body += values[i];
    }
    out.append(id, 4);
    put_synchsafe(out, body.size());
    out.append(2, '\0');  // no frame flags
    out += body;
}

// Length of a leading ID3v2 tag (header, frames, footer), 0 when there is none.
std::size_t leading_tag_length(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return 0;
    const bool footer = (static_cast<unsigned char>(bytes[5]) & 0x10) != 0;
    // The size in bytes 6 to 9 excludes the 10-byte header and the footer: a tag of size 1000 with
    // the footer flag spans 1020 bytes.
    return 10 + read_synchsafe(bytes, 6) + (footer ? 10 : 0);
}

}  // namespace

void make_tone_mp3(const std::filesystem::path& path, const ToneMp3& tone) {
    TempDir work;
    const std::string wav = (work / "tone.wav").string();
    // -D: no dither, so the source (and with it the MP3) is the same on every run.
    run({"sox", "-D", "-n", "-r", std::to_string(tone.sample_rate), "-c",
         std::to_string(tone.channels), "-b", "16", wav, "synth", number(tone.seconds), "sine",
         number(tone.frequency), "vol", number(tone.amplitude)});

    std::vector<std::string> lame{"lame", "--quiet", "--nohist"};
    if (tone.free_format) {
        lame.insert(lame.end(), {"--freeformat", "-b", "400"});
    } else if (tone.vbr) {
        lame.insert(lame.end(), {"-V", "4"});
    } else {
        lame.insert(lame.end(), {"-b", "128"});
    }
    // -t makes lame write no info tag.
    if (!tone.info_tag) lame.push_back("-t");
    if (tone.title) lame.insert(lame.end(), {"--tt", *tone.title});
    if (tone.artist) lame.insert(lame.end(), {"--ta", *tone.artist});
    if ((tone.title || tone.artist) && tone.id3v2_only) lame.push_back("--id3v2-only");
    // Write beside the fixture in the work folder first: lame takes names as plain bytes, but a
    // failed run should not leave half a file at the test's path.
    const std::string mp3 = (work / "tone.mp3").string();
    lame.push_back(wav);
    lame.push_back(mp3);
    run(lame);
    std::filesystem::copy_file(mp3, path, std::filesystem::copy_options::overwrite_existing);
}

void write_id3v2_tag(const std::filesystem::path& path, const std::optional<std::string>& title,
                     const std::vector<std::string>& artists) {
    // Any leading tag already in the file is dropped and the new one put in its place; with no
    // title and no artists the tag is a bare header with no frames.
    const std::string old = read_file(path);
    std::string frames;
    if (title) put_text_frame(frames, "TIT2", {*title});
    if (!artists.empty()) put_text_frame(frames, "TPE1", artists);

    std::string tag = "ID3";
    tag += '\x04';  // version 2.4.0
    tag += '\0';
    tag += '\0';  // no flags
    put_synchsafe(tag, frames.size());
    tag += frames;
    write_file(path, tag + old.substr(leading_tag_length(old)));
}

void write_sparse_frames(const std::filesystem::path& path, std::size_t total_bytes) {
    TempDir work;
    make_tone_mp3(work / "frames.mp3", {.seconds = 1.0, .info_tag = false});
    const std::string tone = read_file(work / "frames.mp3");
    const std::size_t first = leading_tag_length(tone);
    // Keeps the bytes of the first two frames after the tag, which at this bitrate and rate total
    // 417 + 418.
    const std::string frames = tone.substr(first, 417 + 418);  // 128 kbit/s at 44.1 kHz
    std::string bytes;
    bytes.reserve(total_bytes + frames.size());
    std::uint32_t x = 1;
    // Each round adds 100 KiB of pseudo-random filler and then the real frames, until the size
    // reaches total_bytes, so the file can pass it by up to one round: for 250000, rounds of
    // 103235 bytes stop at 309705. The fixed seed gives the same bytes on every run.
    while (bytes.size() < total_bytes) {
        for (std::size_t i = 0; i < 100 * 1024; ++i) {
            x = x * 1103515245U + 12345U;
            bytes += static_cast<char>(x >> 16);
        }
        bytes += frames;
    }
    write_file(path, bytes);
}

std::string pseudo_random_bytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1103515245U + 12345U;
        // Each byte is bits 16 to 23 of the next linear congruential state, so the same seed
        // always gives the same bytes.
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

std::string silent_frames(std::string_view header, std::size_t frame_bytes, std::size_t count) {
    // Each frame is the 4-byte header followed by zero bytes up to frame_bytes.
    if (header.size() != 4 || frame_bytes < 4) throw std::runtime_error("not a frame");
    std::string frame(frame_bytes, '\0');
    frame.replace(0, 4, header);
    std::string bytes;
    bytes.reserve(frame_bytes * count);
    for (std::size_t i = 0; i < count; ++i) bytes += frame;
    return bytes;
}

std::string without_leading_tag(const std::string& bytes) {
    return bytes.substr(leading_tag_length(bytes));
}

}  // namespace test_support
