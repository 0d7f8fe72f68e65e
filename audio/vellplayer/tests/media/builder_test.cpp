#include "vellplayer/media/builder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <test_support/mp3_fixtures.hpp>
#include <test_support/temp_dir.hpp>

#include "media/mp3.hpp"

namespace vellplayer::media {
namespace {

using errors::MediaCoreError;
using Kind = MediaCoreError::Kind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Once 10 s have passed, feeds an MP3 file to whoever waits in open() on the FIFOs: a build or a
// decoder that waited there for a writer then reads a song and fails its test instead of hanging.
class FifoFeeder {
public:
    FifoFeeder(std::vector<fs::path> fifos, std::string song)
        : thread_([this, fifos = std::move(fifos), song = std::move(song)] {
              std::unique_lock lk(m_);
              if (cv_.wait_for(lk, 10s, [this] { return done_; })) return;
              while (!cv_.wait_for(lk, 50ms, [this] { return done_; })) {
                  for (const fs::path& fifo : fifos) {
                      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd < 0) continue;  // nobody waits
                      [[maybe_unused]] const auto n = ::write(fd, song.data(), song.size());
                      ::close(fd);
                  }
              }
          }) {}
    ~FifoFeeder() {
        {
            std::lock_guard lk(m_);
            done_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;    // guarded by m_
    std::jthread thread_;  // last: joined before the members it uses go
};

// Sets the frame count of the file's LAME/Info header, as a damaged header would carry it.
void set_info_frame_count(const fs::path& path, std::uint32_t frames) {
    std::string bytes = test_support::read_file(path);
    const std::size_t tag = bytes.find("Info");
    if (tag == std::string::npos || (bytes[tag + 7] & 1) == 0)
        throw std::runtime_error("no frame count");
    for (int i = 0; i < 4; ++i)
        bytes[tag + 8 + static_cast<std::size_t>(i)] = static_cast<char>(frames >> (24 - 8 * i));
    test_support::write_file(path, bytes);
}

// Every case of the builder's checks, in a folder of files made for them.
TEST(MediaCoreBuilder, AcceptsOrRefusesByTheFirstFailingStep) {
    test_support::TempDir dir;
    const auto song = [&](const std::string& name, test_support::ToneMp3 tone = {}) {
        tone.seconds = 0.5;
        test_support::make_tone_mp3(dir / name, tone);
    };
    song("titled.mp3", {.title = "Titled", .artist = "Someone"});
    song("song.MP3", {.title = "Upper"});
    song("song.mp3.bak", {.title = "Further"});
    song(".mp3", {.title = "Dot only"});
    song("nodot", {.title = "No dot"});
    song("two.dots.mp3", {.title = "Two dots"});
    song("untitled.mp3");
    song("no_artist.mp3", {.title = "Alone"});
    song("caf\xe9.mp3", {.title = "Latin-1 name"});
    test_support::write_file(dir / "text.mp3", "this is no MP3 file at all\n");
    test_support::write_file(dir / "empty.mp3", "");
    test_support::write_file(dir / "plain.mp3", "a file, not a folder");
    {
        // A file with a title but not one MPEG frame.
        song("tag_only.mp3", {.title = "Tag only"});
        const std::string bytes = test_support::read_file(dir / "tag_only.mp3");
        test_support::write_file(dir / "tag_only.mp3", bytes.substr(0, 120));
    }
    {
        // Only an ID3v1 tag at the end: the title is read from ID3v2 alone.
        song("v1_only.mp3", {.title = "Old", .id3v2_only = false});
        const std::string bytes = test_support::read_file(dir / "v1_only.mp3");
        const std::size_t v2_size = 10 + ((std::size_t(bytes[6]) << 21) |
                                          (std::size_t(bytes[7]) << 14) |
                                          (std::size_t(bytes[8]) << 7) | std::size_t(bytes[9]));
        test_support::write_file(dir / "v1_only.mp3", bytes.substr(v2_size));
    }
    {
        // Cut short: it builds, and measures and plays until the cut.
        const std::string bytes = test_support::read_file(dir / "titled.mp3");
        test_support::write_file(dir / "truncated.mp3", bytes.substr(0, bytes.size() / 2));
    }
    fs::create_symlink(dir / "gone.mp3", dir / "dangling.mp3");
    fs::create_symlink(dir / "titled.mp3", dir / "link.mp3");
    // Only regular files are read: a FIFO waits in open() for a writer, a device never ends.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.mp3");
    fs::create_directory(dir / "folder.mp3");
    // Replaced by a FIFO once built.
    fs::copy_file(dir / "titled.mp3", dir / "replaced.mp3");
    // Not one frame in 50 MB (a sparse file of zeros).
    test_support::write_file(dir / "junk.mp3", "");
    fs::resize_file(dir / "junk.mp3", 50'000'000);
    // Mostly junk, with two frames after every 100 KiB: no search for a frame is long, but the
    // file is refused as soon as its junk outweighs its frames, like junk without any frame.
    test_support::write_sparse_frames(dir / "sparse.mp3", 3'000'000);
    // A frame count in the LAME/Info header that the file cannot hold: the file is scanned.
    fs::copy_file(dir / "titled.mp3", dir / "huge_count.mp3");
    set_info_frame_count(dir / "huge_count.mp3", 0xFFFFFFF0);
    const FifoFeeder feeder({dir / "fifo.mp3", dir / "replaced.mp3"},
                            test_support::read_file(dir / "titled.mp3"));

    struct Row {
        std::string name;
        std::optional<std::string> set_title;
        std::optional<Kind> error;  // none: builds
        std::string title;          // NotRegularFile: what the path names instead
        std::vector<std::string> artist;
        bool fifo_after_build = false;
        std::chrono::milliseconds shortest{500};  // the measured length's range
        std::chrono::milliseconds longest{600};
    };
    const Row rows[] = {
        {"titled.mp3", {}, {}, "Titled", {"Someone"}},
        {"song.MP3", {}, Kind::InvalidFileType, {}, {}},
        {"song.mp3.bak", {}, Kind::InvalidFileType, {}, {}},
        {".mp3", {}, Kind::InvalidFileType, {}, {}},
        {"nodot", {}, Kind::InvalidFileType, {}, {}},
        {"two.dots.mp3", {}, {}, "Two dots", {}},
        {"missing.mp3", {}, Kind::PathNotFound, {}, {}},
        {"dangling.mp3", {}, Kind::PathNotFound, {}, {}},
        {"link.mp3", {}, {}, "Titled", {"Someone"}},
        // The check itself fails (not a folder), which is no missing entry.
        {"plain.mp3/inner.mp3", {}, Kind::FileAccess, {}, {}},
        {"untitled.mp3", {}, Kind::NoTitle, {}, {}},
        {"untitled.mp3", "TestMsg", {}, "TestMsg", {}},
        {"titled.mp3", "Given", {}, "Given", {"Someone"}},
        {"no_artist.mp3", {}, {}, "Alone", {}},
        {"v1_only.mp3", {}, Kind::NoTitle, {}, {}},
        {"truncated.mp3",
         {},
         {},
         "Titled",
         {"Someone"},
         false,
         std::chrono::milliseconds(200),
         std::chrono::milliseconds(300)},
        // The duration comes before the title.
        {"text.mp3", {}, Kind::NoDuration, {}, {}},
        {"empty.mp3", "Titled anyway", Kind::NoDuration, {}, {}},
        {"tag_only.mp3", {}, Kind::NoDuration, {}, {}},
        {"caf\xe9.mp3", {}, {}, "Latin-1 name", {}},
        {"fifo.mp3", {}, Kind::NotRegularFile, "a FIFO", {}},
        {"zero.mp3", "TestMsg", Kind::NotRegularFile, "a character device", {}},
        {"folder.mp3", {}, Kind::NotRegularFile, "a directory", {}},
        {"replaced.mp3", {}, {}, "Titled", {"Someone"}, true},
        {"junk.mp3", "TestMsg", Kind::NoDuration, {}, {}},
        {"sparse.mp3", "TestMsg", Kind::NoDuration, {}, {}},
        {"huge_count.mp3", {}, {}, "Titled", {"Someone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + (row.set_title ? " titled " + *row.set_title : ""));
        const std::string path = (dir / row.name).string();
        MediaCoreBuilder builder = MediaCore::builder(path);
        if (row.set_title) {
            builder = std::move(builder).title(*row.set_title);
        }
        const auto item = builder.build();
        if (row.error) {
            if (item.has_value()) {
                ADD_FAILURE() << "builds";
                continue;
            }
            EXPECT_EQ(item.error().kind, *row.error) << item.error().message();
            if (row.error == Kind::PathNotFound || row.error == Kind::InvalidFileType ||
                row.error == Kind::NotRegularFile) {
                EXPECT_EQ(item.error().path, path);
            }
            if (row.error == Kind::NotRegularFile) {
                EXPECT_EQ(item.error().message(),
                          "The path " + path + " is " + row.title + ", not a regular file");
            }
            continue;
        }
        ASSERT_TRUE(item.has_value()) << item.error().message();
        EXPECT_EQ(item->get_path(), path);
        EXPECT_EQ(item->title, row.title);
        EXPECT_EQ(item->artist, row.artist);
        EXPECT_EQ(item->media_type, MediaType::Song);
        EXPECT_EQ(item->sample_rate, 44100);
        EXPECT_EQ(item->channels, 2u);
        EXPECT_GT(item->media->get_duration(), row.shortest);
        EXPECT_LT(item->media->get_duration(), row.longest);
        if (row.fifo_after_build) {
            // Its decoder refuses the FIFO instead of waiting for a writer.
            fs::remove(path);
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            EXPECT_FALSE(item->media->get_next_frame().has_value());
        }
    }
}

TEST(MediaCoreError, DisplayTexts) {
    struct Row {
        MediaCoreError error;
        std::string text;
    };
    const Row rows[] = {
        {{Kind::FileAccess, {}, std::make_error_code(std::errc::permission_denied)},
         "Error accessing file - likely caused by a permission error"},
        {{Kind::PathNotFound, "/music/a b.mp3", {}}, "The path /music/a b.mp3 does not exist"},
        {{Kind::PathNotFound, "/music/caf\xe9.mp3", {}},
         "The path /music/caf\xef\xbf\xbd.mp3 does not exist"},
        {{Kind::InvalidFileType, "/music/a.wav", {}},
         "The path /music/a.wav is not a valid file type"},
        {{Kind::NoTitle, {}, {}}, "Could not read title from file metadata"},
        {{Kind::NoDuration, {}, {}}, "Could not calculate duration of file"},
        {{Kind::DecodeFailed, {}, {}}, "Could not decode the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.error.message(), row.text);
    }
}

TEST(MediaCoreBuilder, ReadsEveryArtistAndStaysUsable) {
    test_support::TempDir dir;
    const auto path = dir / "duo.mp3";
    test_support::make_tone_mp3(path, {.seconds = 0.5});
    test_support::write_id3v2_tag(path, "Duet \xc3\xa9t\xc3\xa9", {"First", "Second", "Third"});

    MediaCoreBuilder builder = MediaCore::builder(path.string());
    const auto first = builder.build();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(first->title, "Duet \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(first->artist, (std::vector<std::string>{"First", "Second", "Third"}));
    // The builder is only read: a second build gives an item of its own.
    const auto second = builder.build();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->debug(), first->debug());
    EXPECT_NE(second->media.get(), first->media.get());
}

// ID3v2 pieces for the tag rows below, written by hand for forms no tagger here writes.
std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}
std::string synchsafe(std::uint32_t value) {
    std::string out;
    for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((value >> shift) & 0x7f);
    return out;
}
// A frame of tag version 2, 3 or 4 (`id` of 3 characters for 2); `flags` is the second flag
// byte, and `plain_size` writes a 2.4 size as a plain number, as some old writers did.
std::string id3_frame(int version, std::string_view id, const std::string& body,
                      unsigned char flags = 0, bool plain_size = false) {
    const auto size = static_cast<std::uint32_t>(body.size());
    if (version == 2) return std::string(id) + big_endian(size, 3) + body;
    const std::string sized = version == 3 || plain_size ? big_endian(size, 4) : synchsafe(size);
    return std::string(id) + sized + '\0' + static_cast<char>(flags) + body;
}
std::string id3_tag(int version, const std::string& frames, unsigned char flags = 0,
                    std::size_t padding = 0) {
    return "ID3" + std::string{static_cast<char>(version), '\0', static_cast<char>(flags)} +
           synchsafe(static_cast<std::uint32_t>(frames.size() + padding)) + frames +
           std::string(padding, '\0');
}
// A text frame's body: the encoding byte, then the text as given.
std::string text_body(char encoding, std::string_view text) { return encoding + std::string(text); }
// `text` (ASCII or Latin-1 bytes) as UTF-16 in either byte order, with or without a mark.
std::string utf16(std::string_view text, bool little, bool mark) {
    std::string out;
    if (mark) out += little ? "\xff\xfe" : "\xfe\xff";
    for (const char c : text) {
        if (little) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}
// Writes every 0xFF as 0xFF 0x00, as an unsynchronised tag stores it.
std::string unsynchronise(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += c;
        if (c == '\xff') out += '\0';
    }
    return out;
}

// Title and artists are read from the file, from the first tag's first frames, whatever follows
// them, in every text encoding and tag form that real libraries hold; pictures before the texts
// are skipped. The song measures and plays the same behind any of these tags.
TEST(MediaCoreBuilder, ReadsTheFirstTagsFirstTexts) {
    test_support::TempDir dir;
    test_support::make_tone_mp3(dir / "tone.mp3", {.seconds = 0.5});
    const std::string song = test_support::read_file(dir / "tone.mp3");
    const std::string title = id3_frame(4, "TIT2", text_body(3, "Title"));
    const std::string artist = id3_frame(4, "TPE1", text_body(3, "Artist"));
    const std::string picture = "\0image/png\0\x03\0"s +
                                test_support::pseudo_random_bytes(300'000, 3);

    struct Row {
        const char* name;
        std::string tags;
        std::optional<std::string> title;  // none: refused for having none
        std::vector<std::string> artist;
    };
    const Row rows[] = {
        {"an empty second tag",
         id3_tag(4, title + artist) + id3_tag(4, "", 0, 500),
         "Title",
         {"Artist"}},
        {"an older second tag",
         id3_tag(4, title) + id3_tag(3, id3_frame(3, "TIT2", text_body(0, "Old")) +
                                            id3_frame(3, "TPE1", text_body(0, "Old artist"))),
         "Title",
         {"Old artist"}},
        {"two titles in one tag",
         id3_tag(4, title + id3_frame(4, "TIT2", text_body(3, "Second"))),
         "Title",
         {}},
        {"terminating NULs",
         id3_tag(4, id3_frame(4, "TIT2", text_body(3, "Title"s + '\0')) +
                        id3_frame(4, "TPE1", text_body(3, "A\0B\0"s))),
         "Title",
         {"A", "B"}},
        {"Latin-1", id3_tag(3, id3_frame(3, "TIT2", text_body(0, "Caf\xe9"))), "Caf\xc3\xa9", {}},
        {"UTF-16 with marks, two artists",
         id3_tag(3, id3_frame(3, "TIT2", text_body(1, utf16("Caf\xe9", true, true))) +
                        id3_frame(3, "TPE1",
                                  text_body(1, utf16("A", false, true) + "\0\0"s +
                                                   utf16("B", true, true) + "\0\0"s))),
         "Caf\xc3\xa9",
         {"A", "B"}},
        {"UTF-16 without a mark, little-endian",
         id3_tag(3, id3_frame(3, "TIT2", text_body(1, utf16("Little", true, false))) +
                        id3_frame(3, "TPE1", text_body(2, utf16("Also", true, false)))),
         "Little",
         {"Also"}},
        {"UTF-16 without a mark, big-endian",
         id3_tag(4, id3_frame(4, "TIT2", text_body(2, utf16("Big", false, false)))),
         "Big",
         {}},
        {"a picture before the texts",
         id3_tag(3, id3_frame(3, "APIC", picture) + id3_frame(3, "TIT2", text_body(0, "Cover")), 0,
                 100'000),
         "Cover",
         {}},
        {"a plain frame size in version 2.4",
         id3_tag(4, id3_frame(4, "APIC", picture.substr(0, 200), 0, true) + title),
         "Title",
         {}},
        {"version 2.2",
         id3_tag(2, id3_frame(2, "TT2", text_body(0, "Old form")) +
                        id3_frame(2, "TP1", text_body(0, "Old artist"))),
         "Old form",
         {"Old artist"}},
        {"version 2.3 unsynchronised with an extended header",
         id3_tag(3,
                 unsynchronise(big_endian(6, 4) + std::string(6, '\0') +
                               id3_frame(3, "APIC", "\xff\xe0\xff" + picture.substr(0, 50)) +
                               id3_frame(3, "TIT2", text_body(1, utf16("\xff", true, true)))),
                 0xc0),
         "\xc3\xbf",
         {}},
        {"a version 2.4 frame unsynchronised, with its length",
         id3_tag(4, id3_frame(4, "TIT2",
                              big_endian(8, 4) +
                                  unsynchronise(text_body(1, utf16("\xff\xff", true, true))),
                              0x03)),
         "\xc3\xbf\xc3\xbf",
         {}},
        {"a title in the second tag only",
         id3_tag(4, artist) + id3_tag(4, title),
         "Title",
         {"Artist"}},
        {"no title", id3_tag(4, artist, 0, 1000), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::write_file(dir / "song.mp3", row.tags + song);
        const auto item = MediaCore::builder((dir / "song.mp3").string()).build();
        if (!row.title) {
            ASSERT_FALSE(item.has_value());
            EXPECT_EQ(item.error().kind, Kind::NoTitle);
            continue;
        }
        if (!item.has_value()) {
            ADD_FAILURE() << item.error().message();
            continue;
        }
        EXPECT_EQ(item->title, *row.title);
        EXPECT_EQ(item->artist, row.artist);
        EXPECT_GT(item->media->get_duration(), 500ms);
        EXPECT_LT(item->media->get_duration(), 600ms);
        std::size_t blocks = 0;
        while (item->media->get_next_frame()) ++blocks;
        EXPECT_NEAR(static_cast<double>(blocks) * 1152 / 44100,
                    std::chrono::duration<double>(item->media->get_duration()).count(),
                    1152.0 / 44100);
    }
}

TEST(MediaCoreBuilder, ProbeAgreesWithTheItemsOwnAnswers) {
    test_support::TempDir dir;
    const auto path = dir / "mono.mp3";
    test_support::make_tone_mp3(
        path,
        {.seconds = 1, .sample_rate = 22050, .channels = 1, .title = "Mono", .artist = "Solo"});
    const auto item = MediaCore::builder(path.string()).build();
    ASSERT_TRUE(item.has_value()) << item.error().message();

    const auto measured = mp3::Mp3::create(path.string());
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(item->media->get_duration(), measured->get_duration());
    EXPECT_EQ(item->title, "Mono");
    EXPECT_EQ(item->artist, std::vector<std::string>({"Solo"}));
    // Every file is played in the one output format, whatever its own.
    EXPECT_EQ(item->sample_rate, 44100);
    EXPECT_EQ(item->channels, 2u);
}

TEST(MediaCore, DebugForms) {
    test_support::TempDir dir;
    const auto path = dir / "a\"b.mp3";
    test_support::make_tone_mp3(path, {.title = "Tone \"A\"", .artist = "Me"});
    auto item = MediaCore::builder(path.string()).build();
    ASSERT_TRUE(item.has_value());
    const std::string quoted_path = "\"" + dir.path().string() + "/a\\\"b.mp3\"";
    EXPECT_EQ(item->debug(),
              "MediaCore { media: Mp3 { path: " + quoted_path +
                  ", duration: 3.030204081s, decoder: None }, media_type: Song, title: "
                  "\"Tone \\\"A\\\"\", artist: [\"Me\"], sample_rate: 44100, channels: 2 }");

    ASSERT_TRUE(item->media->get_next_frame().has_value());
    EXPECT_EQ(item->media->debug(), "Mp3 { path: " + quoted_path +
                                        ", duration: 3.030204081s, decoder: Some(DecoderWrapper { "
                                        "decoder: \"Decoder\" }) }");
    EXPECT_EQ(debug_name(MediaType::Song), "Song");
}

}  // namespace
}  // namespace vellplayer::media
