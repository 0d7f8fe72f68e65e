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
