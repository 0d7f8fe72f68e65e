#include "media/mp3.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <test_support/capture_logger.hpp>
#include <test_support/mp3_fixtures.hpp>
#include <test_support/temp_dir.hpp>

#include "media/output_format.hpp"
#include "vellplayer/media/builder.hpp"

namespace vellplayer::media {
namespace {

using mp3::Mp3;

constexpr const char* end_line = "Could not decode MP3 frame: End of reader";

std::vector<Frame> decode_all(Media& media) {
    std::vector<Frame> frames;
    while (auto frame = media.get_next_frame()) frames.push_back(std::move(*frame));
    return frames;
}

MediaCore build(const std::filesystem::path& path) {
    auto item = MediaCore::builder(path.string()).title("T").build();
    if (!item) throw std::runtime_error(item.error().message());
    return std::move(*item);
}

// Whatever the file's own format and whether its length is in a LAME/Info header or must be
// counted, it plays as whole 2304-sample blocks whose length agrees with its measured duration.
TEST(Mp3, DecodesWholeBlocksAsLongAsItsDuration) {
    struct Row {
        const char* name;
        test_support::ToneMp3 tone;
    };
    const Row rows[] = {
        {"cbr", {}},
        {"vbr", {.vbr = true}},
        {"cbr_without_info", {.info_tag = false}},
        {"vbr_without_info", {.vbr = true, .info_tag = false}},
        {"mono_22k", {.sample_rate = 22050, .channels = 1}},
        {"mono_22k_without_info", {.sample_rate = 22050, .channels = 1, .info_tag = false}},
        {"stereo_48k", {.sample_rate = 48000}},
    };
    test_support::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = dir / (std::string(row.name) + ".mp3");
        test_support::make_tone_mp3(path, row.tone);
        MediaCore item = build(path);
        EXPECT_EQ(item.sample_rate, 44100);
        EXPECT_EQ(item.channels, 2u);

        const std::vector<Frame> frames = decode_all(*item.media);
        ASSERT_FALSE(frames.empty());
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(frames[i].size(), 2304u) << "block " << i;

        const double seconds = std::chrono::duration<double>(item.media->get_duration()).count();
        // Whole frames: the encoder's delay and padding make a 3 s tone a little longer.
        EXPECT_NEAR(seconds, 3.0, 0.06);
        const double decoded_per_channel = static_cast<double>(frames.size()) * 1152;
        EXPECT_NEAR(decoded_per_channel, 44100 * seconds, 1152);

        // The tone is there, on both channels alike for a mono file.
        const Frame& middle = frames[frames.size() / 2];
        int peak = 0;
        for (std::size_t s = 0; s < middle.size(); s += 2) {
            peak = std::max(peak, std::abs(int{middle[s]}));
            if (row.tone.channels == 1) {
                ASSERT_EQ(middle[s], middle[s + 1]);
            }
        }
        EXPECT_GT(peak, 10000);
    }
}

TEST(Mp3, EndsOnceWithEndOfReaderAndRestartsAfterReset) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 1});
    const auto log = test_support::CaptureLogger::install();
    MediaCore item = build(dir / "a.mp3");

    const std::vector<Frame> frames = decode_all(*item.media);
    ASSERT_FALSE(frames.empty());
    // The last block is padded with silence to the full length.
    EXPECT_EQ(frames.back().size(), 2304u);
    EXPECT_EQ(log->count(end_line), 1u);
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::log::Level::Debug);
    EXPECT_EQ(records[0].target, "vellplayer::media::mp3");

    EXPECT_FALSE(item.media->get_next_frame().has_value());
    item.media->reset_decoder();
    const auto first = item.media->get_next_frame();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, frames.front());
}

TEST(Mp3, CopiesShareTheDecoderUntilOneIsReset) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 1});
    MediaCore reference = build(dir / "a.mp3");
    const std::vector<Frame> frames = decode_all(*reference.media);
    ASSERT_GT(frames.size(), 8u);

    MediaCore a = build(dir / "a.mp3");
    ASSERT_EQ(a.media->get_next_frame(), frames[0]);
    ASSERT_EQ(a.media->get_next_frame(), frames[1]);
    MediaCore b = a;  // shares the open decoder
    const auto& decoder = dynamic_cast<const Mp3&>(*a.media).decoder();
    ASSERT_TRUE(decoder.has_value());
    EXPECT_EQ(decoder->use_count(), 2);
    EXPECT_EQ(b.media->get_next_frame(), frames[2]);
    EXPECT_EQ(a.media->get_next_frame(), frames[3]);

    b.media->reset_decoder();
    EXPECT_EQ(decoder->use_count(), 1);
    EXPECT_EQ(b.media->get_next_frame(), frames[0]);
    EXPECT_EQ(a.media->get_next_frame(), frames[4]);
    EXPECT_EQ(b.media->get_next_frame(), frames[1]);
}

// Two threads taking blocks through two copies get every block once, none twice.
TEST(Mp3, SharedDecoderHandsEachBlockToOneCaller) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 1});
    MediaCore reference = build(dir / "a.mp3");
    const std::size_t total = decode_all(*reference.media).size();

    MediaCore a = build(dir / "a.mp3");
    ASSERT_TRUE(a.media->get_next_frame().has_value());
    MediaCore b = a;
    std::atomic<std::size_t> taken{1};
    const auto drain = [&taken](Media& media) {
        while (media.get_next_frame()) ++taken;
    };
    std::thread other(drain, std::ref(*b.media));
    drain(*a.media);
    other.join();
    EXPECT_EQ(taken.load(), total);
}

TEST(Mp3, UnreadableFileGivesNoFrame) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 1});
    const auto log = test_support::CaptureLogger::install();

    // Removed after the item was built: the item just ends.
    MediaCore item = build(dir / "a.mp3");
    std::filesystem::remove(dir / "a.mp3");
    EXPECT_FALSE(item.media->get_next_frame().has_value());
    EXPECT_EQ(log->count("Could not decode MP3 frame: IO error: No such file or directory"), 1u);

    // A folder opens but cannot be read.
    Mp3 folder(dir.path().string(), std::chrono::seconds(1));
    EXPECT_FALSE(folder.get_next_frame().has_value());
    EXPECT_EQ(log->count("Could not decode MP3 frame: IO error: Is a directory"), 1u);
}

// A damaged stretch in the middle of a song costs the frames it hit, not the rest of the song,
// whether the length comes from the LAME/Info header or from counting the frames (which must
// find the frames after the stretch). libmpg123 writes nothing of its own meanwhile, also for
// damaged bytes that look like MPEG layer II frames, whose decoding it reports on standard error.
TEST(Mp3, PlaysOnPastADamagedStretch) {
    struct Row {
        bool info_tag;
        std::size_t damaged_bytes;
        bool layer2_headers = false;  // else zeros
    };
    const Row rows[] = {{true, 3000},
                        {false, 3000},
                        {false, 100'000},
                        {true, 96 * 20, true},
                        {false, 96 * 20, true}};
    // 48 kHz, 32 kbit/s, joint stereo with the highest stereo bound: more than the 8 subbands that
    // the layer II table of that bit rate has.
    std::string layer2_frame(96, '\0');
    layer2_frame.replace(0, 4, "\xff\xfd\x14\x70");
    test_support::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.damaged_bytes << " bytes, info tag "
                                          << row.info_tag << ", layer II " << row.layer2_headers);
        test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 3, .info_tag = row.info_tag});
        MediaCore intact = build(dir / "a.mp3");
        const std::size_t total = decode_all(*intact.media).size();

        std::string damage;
        while (damage.size() < row.damaged_bytes)
            damage += row.layer2_headers ? layer2_frame : std::string(1, '\0');
        std::string bytes = test_support::read_file(dir / "a.mp3");
        bytes.insert(bytes.size() / 3, damage);
        test_support::write_file(dir / "b.mp3", bytes);
        ::testing::internal::CaptureStderr();
        MediaCore damaged = build(dir / "b.mp3");
        const std::size_t played = decode_all(*damaged.media).size();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_GT(played, total * 9 / 10);
        EXPECT_LE(played, total);
        EXPECT_GT(damaged.media->get_duration(), intact.media->get_duration() * 9 / 10);
    }
}

std::uint32_t big_endian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the frame count of the LAME/Info header is, in a file that has one.
std::size_t info_frame_count_at(const std::string& bytes) {
    const std::size_t tag = bytes.find("Info");
    if (tag == std::string::npos || (bytes[tag + 7] & 1) == 0)
        throw std::runtime_error("no frame count");
    return tag + 8;
}

// Every song is measured as long as it plays, and that is the length of its source, whatever
// follows or interrupts its frames and whatever its LAME/Info header claims. A length that only
// agreed with the decoder, or only with the header, would still end songs early or late.
TEST(Mp3, MeasuresTheLengthThatPlays) {
    test_support::TempDir dir;
    const auto tone = [&](double seconds, bool info_tag, bool vbr = false,
                          bool free_format = false) {
        test_support::make_tone_mp3(
            dir / "tone.mp3",
            {.seconds = seconds, .vbr = vbr, .info_tag = info_tag, .free_format = free_format});
        return test_support::read_file(dir / "tone.mp3");
    };
    // MPEG-1 layer II, 48 kHz, 32 kbit/s, joint stereo with a stereo bound beyond the 8 subbands
    // of its allocation table: libmpg123 writes a line of its own about such a frame.
    const std::string layer2_48k("\xff\xfd\x14\x70", 4);
    // MPEG-1 layer II at the song's own rate, 44.1 kHz, 32 kbit/s, mono.
    const std::string layer2_44k("\xff\xfd\x10\xc0", 4);
    // MPEG-2 layer II, 24 kHz, 32 kbit/s, mono.
    const std::string layer2_24k("\xff\xf5\x44\xc0", 4);
    // Header and start of a PNG image, then its compressed-looking body.
    const std::string image = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) +
                              test_support::pseudo_random_bytes(40'000, 7);

    struct Row {
        const char* name;
        std::string bytes;
        double source_seconds;  // what the encoder was given, less what damage took out of it
        int extra_frames;       // whole frames the encoder adds per file (its delay and padding)
        double slack = 0;       // seconds either way: damage cuts frames at both of its ends
    };
    std::vector<Row> rows;
    rows.push_back({"clean without header", tone(3, false), 3, 3});
    rows.push_back({"trailing random bytes",
                    tone(3, false) + test_support::pseudo_random_bytes(50'000), 3, 3});
    rows.push_back({"appended image", tone(3, true, true) + image, 3, 3});
    {
        // Layer III frames of a 48 kHz tone: 128 kbit/s, 384 bytes each.
        test_support::make_tone_mp3(dir / "tone48k.mp3",
                                    {.seconds = 1, .sample_rate = 48000, .info_tag = false});
        const std::string layer3_48k =
            test_support::read_file(dir / "tone48k.mp3").substr(0, 20 * 384);
        std::string bytes = tone(3, false);
        bytes.insert(bytes.size() / 3, test_support::silent_frames(layer2_48k, 96, 20) +
                                           test_support::silent_frames(layer2_44k, 104, 20) +
                                           layer3_48k);
        bytes += test_support::silent_frames(layer2_24k, 192, 60);
        bytes.insert(0, test_support::silent_frames(layer2_44k, 104, 1));
        rows.push_back({"frames of other kinds before, inside and after", bytes, 3, 3});
    }
    {
        // The header of a 3 s song on the frames of a 1.5 s one, the last of them cut.
        const std::string longer = tone(3, true);
        std::string bytes = tone(1.5, true);
        const std::size_t count = info_frame_count_at(bytes);
        bytes.replace(count, 8, longer, info_frame_count_at(longer), 8);
        bytes.resize(bytes.size() - 100);
        rows.push_back({"cut short", bytes, 1.5, 3});
    }
    rows.push_back({"two files joined", tone(3, true) + tone(2, true), 5, 6});
    {
        // A short run of another kind before the song, as a jingle or a few frames of another
        // layer: the song is the frames that make up most of the stream.
        test_support::make_tone_mp3(dir / "jingle.mp3", {.seconds = 3, .sample_rate = 48000});
        const std::string jingle = test_support::read_file(dir / "jingle.mp3");
        rows.push_back({"a jingle at another rate before", jingle + tone(6, true), 6, 3});
        rows.push_back({"layer II frames before",
                        test_support::silent_frames(layer2_44k, 104, 20) + tone(3, true), 3, 3});
        rows.push_back({"layer II frames before, no header",
                        test_support::silent_frames(layer2_44k, 104, 20) + tone(3, false), 3, 3});
    }
    {
        // An ID3v2.4 tag of nothing but padding, as a tagger leaves room for more.
        const auto padding_tag = [](std::size_t body) {
            std::string tag("ID3\x04\0\0", 6);
            for (int shift = 21; shift >= 0; shift -= 7)
                tag += static_cast<char>((body >> shift) & 0x7f);
            return tag + std::string(body, '\0');
        };
        // Two tags before the song, the second longer than any search for a frame.
        rows.push_back(
            {"two leading tags", padding_tag(100) + padding_tag(150'000) + tone(3, false), 3, 3});
    }
    // A gap longer than any search for the next frame ends the song: it is no damaged stretch.
    rows.push_back({"gap beyond the resync distance",
                    tone(1, false) + std::string(200'000, '\0') + tone(2, false), 1, 3});
    const auto with_count = [&](const std::function<std::uint32_t(std::uint32_t)>& change) {
        std::string bytes = tone(3, true);
        const std::size_t count = info_frame_count_at(bytes);
        const std::uint32_t changed = change(big_endian32(bytes, count));
        for (std::size_t i = 0; i < 4; ++i)
            bytes[count + i] = static_cast<char>(changed >> (24 - 8 * i));
        return bytes;
    };
    rows.push_back(
        {"halved header count", with_count([](std::uint32_t n) { return n / 2; }), 3, 3});
    rows.push_back({"header count a tenth high",
                    with_count([](std::uint32_t n) { return n + n / 10; }), 3, 3});
    rows.push_back({"layer II file", test_support::silent_frames(layer2_48k, 96, 125), 3, 0});
    // MPEG-1 layer I, 48 kHz, 32 kbit/s, mono: the smallest frames there are.
    rows.push_back({"layer I file",
                    test_support::silent_frames(std::string("\xff\xff\x14\xc0", 4), 32, 375), 3,
                    0});
    {
        // Three frames, then free-format headers without a frame between them. The first frames
        // of the tone are 128 kbit/s at 44.1 kHz: 417 bytes and the padding bit.
        const std::string song = tone(3, false);
        std::size_t three = 0;
        for (int i = 0; i < 3; ++i)
            three += 417 + ((static_cast<unsigned char>(song[three + 2]) >> 1) & 1);
        std::string bytes = song.substr(0, three);
        while (bytes.size() < 1'000'000) bytes.append("\xff\xfb\x00\x00", 4);
        rows.push_back(
            {"three frames, then dense free-format headers", bytes, 3 * 1152.0 / 44100, 0});
    }
    {
        // Damage that overwrites rather than inserts: the file keeps its size, and with it the
        // byte count of its LAME/Info header. Zeros stand for a lost cluster, a card's damage or
        // a preallocated file written halfway.
        const auto zeroed = [](std::string bytes, std::size_t at, std::size_t count) {
            bytes.replace(at, count, count, '\0');
            return bytes;
        };
        constexpr std::size_t cluster = 128 * 1024;
        const double cluster_seconds = cluster / 16000.0;  // at 128 kbit/s
        const double slack = 4 * 1152.0 / 44100;
        {
            // From a frame's start, so that the gap is the cluster and the rest of the frame that
            // it cuts at its end. The frames of the tone are 417 bytes and its padding bit.
            const std::string song = tone(20, false);
            std::size_t at = 0;
            while (at < 100'000) at += 417 + ((static_cast<unsigned char>(song[at + 2]) >> 1) & 1);
            rows.push_back(
                {"a lost cluster", zeroed(song, at, cluster), 20 - cluster_seconds, 3, slack});
        }
        rows.push_back({"a lost cluster under the header", zeroed(tone(20, true), 150'000, cluster),
                        20 - cluster_seconds, 3, slack});
        // A tone needs few bits: 60 s of it at VBR quality 4 is about 250 KB.
        const std::string vbr = tone(60, true, true);
        rows.push_back({"a lost cluster under a VBR header", zeroed(vbr, 100'000, cluster),
                        60 * (1 - static_cast<double>(cluster) / static_cast<double>(vbr.size())),
                        3, 1});
        const std::string whole = tone(20, true);
        rows.push_back({"second half zeroed",
                        zeroed(whole, whole.size() / 2, whole.size() - whole.size() / 2),
                        static_cast<double>(whole.size() / 2) / 16000, 0, slack});
        rows.push_back({"last quarter of a VBR song zeroed",
                        zeroed(vbr, vbr.size() * 3 / 4, vbr.size() - vbr.size() * 3 / 4), 45, 3,
                        1});
    }
    rows.push_back({"free format with trailing random bytes",
                    tone(3, false, false, true) + test_support::pseudo_random_bytes(20'000), 3, 3});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::write_file(dir / "song.mp3", row.bytes);
        ::testing::internal::CaptureStderr();
        MediaCore item = build(dir / "song.mp3");
        const std::size_t blocks = decode_all(*item.media).size();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        const double measured = std::chrono::duration<double>(item.media->get_duration()).count();
        const double frame = 1152.0 / 44100;  // the longest frame of these songs
        EXPECT_GE(measured, row.source_seconds - frame - row.slack);
        EXPECT_LE(measured, row.source_seconds + (row.extra_frames + 1) * frame + row.slack);
        // The last block is filled up with silence.
        const double decoded = static_cast<double>(blocks * block_frames) / 44100;
        EXPECT_GE(decoded, measured - frame);
        EXPECT_LT(decoded, measured + frame + static_cast<double>(block_frames) / 44100);
    }
}

// Wherever a lost cluster is overwritten with zeros in a song with a LAME/Info header (whose byte
// count still matches), the length given is the length that plays: the fades follow the sound.
TEST(Mp3, AnOverwrittenClusterAnywhereMeasuresWhatPlays) {
    test_support::TempDir dir;
    constexpr std::size_t cluster = 128 * 1024;
    struct Row {
        const char* name;
        test_support::ToneMp3 tone;
    };
    // A tone needs few bits: 60 s of it at VBR quality 4 is about 250 KB.
    const Row rows[] = {{"CBR", {.seconds = 20}}, {"VBR", {.seconds = 60, .vbr = true}}};
    for (const Row& row : rows) {
        test_support::make_tone_mp3(dir / "song.mp3", row.tone);
        const std::string song = test_support::read_file(dir / "song.mp3");
        for (std::size_t at = 0; at + cluster <= song.size(); at += (song.size() - cluster) / 6) {
            SCOPED_TRACE(::testing::Message() << row.name << ", zeros from byte " << at);
            std::string bytes = song;
            bytes.replace(at, cluster, cluster, '\0');
            test_support::write_file(dir / "damaged.mp3", bytes);
            MediaCore item = build(dir / "damaged.mp3");
            const double measured =
                std::chrono::duration<double>(item.media->get_duration()).count();
            const double decoded = static_cast<double>(decode_all(*item.media).size() *
                                                       block_frames) /
                                   44100;
            const double frame = 1152.0 / 44100;
            EXPECT_LT(measured, row.tone.seconds - 1);
            EXPECT_GE(decoded, measured - frame);
            EXPECT_LT(decoded, measured + frame + static_cast<double>(block_frames) / 44100);
        }
    }
}

TEST(Mp3, CreateMeasuresOrGivesNothing) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "a.mp3", {.seconds = 1, .info_tag = false});
    test_support::write_file(dir / "b.mp3", "not audio");

    const auto a = Mp3::create((dir / "a.mp3").string());
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->decoder().has_value());
    EXPECT_NEAR(std::chrono::duration<double>(a->get_duration()).count(), 1.0, 0.06);
    EXPECT_FALSE(Mp3::create((dir / "b.mp3").string()).has_value());
    EXPECT_FALSE(Mp3::create((dir / "none.mp3").string()).has_value());
}

}  // namespace
}  // namespace vellplayer::media
