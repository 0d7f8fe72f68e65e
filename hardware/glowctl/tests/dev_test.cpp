/*
 * Tests dev::Gpio without hardware. Register writes run over a plain 1024-word array through
 * over_words, and create_at maps a regular temporary file so that writes to the shared mapping can
 * be read back from disk. Descriptor counts from /proc/self/fd, taken before and after, show the
 * file is closed. Captured standard output shows each failure prints exactly one line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <glowctl/dev.hpp>
#include <string>
#include <test_support/temp_dir.hpp>
#include <vector>

#include "common/panic.hpp"

namespace {

using glowctl::dev::Direction;
using glowctl::dev::Gpio;
using Words = std::array<std::uint32_t, Gpio::word_count>;

std::size_t open_descriptors() {
    // The iterator holds a descriptor of its own while counting; every count is taken the same
    // way, so it cancels out in comparisons.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

std::vector<std::uint32_t> file_words(const std::filesystem::path& path) {
    const std::string bytes = test_support::read_file(path);
    // Words are copied in host byte order; a trailing partial word is dropped.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(Gpio, SetDirectionRewritesOnlyThePinsThreeBits) {
    struct Row {
        std::uint8_t pin;
        std::size_t word;
        unsigned shift;
    };
    // Pin 53, the highest with function-select bits, lands in word 53 / 10 = 5 at shift (53 % 10)
    // × 3 = 9.
    constexpr Row rows[] = {{0, 0, 0}, {9, 0, 27}, {10, 1, 0}, {23, 2, 9}, {53, 5, 9}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.pin));
        Words words;
        // All ones, so any bit cleared outside the pin's three shows up.
        words.fill(0xFFFFFFFF);
        Gpio gpio = Gpio::over_words(words);

        gpio.set_direction(r.pin, Direction::Out);
        const std::uint32_t others = ~(std::uint32_t{7} << r.shift);
        EXPECT_EQ(words[r.word], others | (std::uint32_t{1} << r.shift));

        gpio.set_direction(r.pin, Direction::In);
        EXPECT_EQ(words[r.word], others);

        // Restoring this one word and finding all 1024 words at all ones proves no other word was
        // touched.
        words[r.word] = 0xFFFFFFFF;
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i], 0xFFFFFFFFu) << "word " << i;
        }
    }
}

TEST(Gpio, SetValueOrsThePinIntoTheSetOrClearWord) {
    struct Row {
        std::uint8_t pin;
        bool value;
        std::size_t word;
    };
    constexpr Row rows[] = {{23, true, 7}, {23, false, 10}, {0, true, 7}, {31, false, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.pin));
        Words words{};
        // The preset bits show that the write ORs into the word rather than replacing it.
        words[7] = 0x5;
        words[10] = 0x5;
        Gpio gpio = Gpio::over_words(words);
        gpio.set_value(r.pin, r.value);
        EXPECT_EQ(words[r.word], 0x5u | (std::uint32_t{1} << r.pin));
        EXPECT_EQ(words[r.word == 7 ? 10 : 7], 0x5u);
    }
}

TEST(Gpio, SetValueAbovePin31PanicsWithoutWriting) {
    for (const std::uint8_t pin : {std::uint8_t{32}, std::uint8_t{255}}) {
        Words words{};
        Gpio gpio = Gpio::over_words(words);
        try {
            gpio.set_value(pin, true);
            ADD_FAILURE() << "no panic";
        } catch (const common::Panic& p) {
            EXPECT_EQ(std::string(p.what()), "Pin " + std::to_string(pin) + " is out of range");
        }
        // The range check comes before any write, so the buffer stays all zero.
        EXPECT_EQ(words, Words{});
    }
}

class GpioFile : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // The fixture never creates this file, and the failure test relies on it being absent.
    std::filesystem::path path = dir / "gpiomem";
};

TEST_F(GpioFile, MapsARegularFileSharedAndClosesTheDescriptor) {
    test_support::write_file(path, std::string(4096, '\0'));
    const std::size_t before = open_descriptors();
    {
        auto gpio = Gpio::create_at(path.c_str());
        ASSERT_TRUE(gpio.has_value());
        // create_at closes the descriptor right after mapping, so the count is back where it was.
        EXPECT_EQ(open_descriptors(), before);
        Gpio moved = std::move(*gpio);
        EXPECT_EQ(moved.as_slice().size(), 1024u);
        moved.set_direction(23, Direction::Out);
        moved.set_value(23, true);
        moved.set_value(23, false);
    }
    const auto words = file_words(path);
    ASSERT_EQ(words.size(), 1024u);
    // Going high then low leaves the pin's bit in both the set word and the clear word, because
    // nothing resets a file. The mapping is shared, so these writes reach the file once moved is
    // destroyed.
    EXPECT_EQ(words[2], 1u << 9);
    EXPECT_EQ(words[7], 1u << 23);
    EXPECT_EQ(words[10], 1u << 23);
}

TEST_F(GpioFile, FailuresPrintOneLineWithTheOsError) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Row {
        std::filesystem::path path;
        std::string line;
    };
    const Row rows[] = {
        {path, "Failed to open " + path.string() +
                   R"(: Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
        // A FIFO opens for reading and writing but cannot be mapped.
        {dir / "fifo",
         R"(Failed to map memory: Os { code: 19, kind: Uncategorized, message: "No such device" })"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const std::size_t before = open_descriptors();
        ::testing::internal::CaptureStdout();
        const auto gpio = Gpio::create_at(r.path.c_str());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(gpio.has_value());
        // Each failure prints one line with the OS error's debug form and leaves no descriptor
        // open.
        EXPECT_EQ(out, r.line + "\n");
        EXPECT_EQ(open_descriptors(), before);
    }
    EXPECT_EQ(glowctl::dev::debug_form(glowctl::dev::GpioError{}), "()");
}

}  // namespace
