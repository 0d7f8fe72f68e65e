// One write step of the writer against a real ALSA "default" (the paced test sink): the mix, the
// drain, the hardware parameters and a missing device.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <common/task.hpp>
#include <test_support/capture_logger.hpp>
#include <test_support/paced_sink.hpp>

#include "player_backend/alsa_writer_test_support.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;
using A = AlsaWriterTestAccess;
using errors::AlsaWriteError;

class WriteStep : public testing::Test {
protected:
    WriteStep() : built(make_writer_with_peers()), writer(built.first) {
        EXPECT_TRUE(A::update_hardware_params(writer).has_value());
        A::run(writer);
    }

    // Waits until the sink received `samples` samples, then returns all it received.
    std::vector<std::int16_t> received(std::size_t samples) {
        EXPECT_TRUE(sink.wait_for_frames_received(samples / 2));
        return sink.received_samples();
    }

    std::shared_ptr<test_support::CaptureLogger> logger = test_support::CaptureLogger::install();
    test_support::PacedSink sink;
    std::pair<AlsaWriter, WriterPeers> built;
    AlsaWriter& writer;
};

TEST_F(WriteStep, MixesTheBuffersIntoOneBlockPerWrite) {
    auto& buffers = A::buffers(writer);

    // All empty while running: NoData, nothing written, the last length kept.
    auto r = A::write(writer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AlsaWriteError::Kind::NoData);
    EXPECT_EQ(A::last_write_len(writer), 0u);

    const struct {
        std::array<Frame, 3> buffers;
        Frame written;
    } steps[] = {
        {{Frame{}, Frame{7, -7, 9, -9}, Frame{}}, Frame{7, -7, 9, -9}},
        {{Frame{1, 2, 3, 4}, Frame{}, Frame{10, 20, 30, 40}}, Frame{11, 22, 33, 44}},
        {{Frame{30000, -30000}, Frame{10000, -10000}, Frame{}}, Frame{32767, -32768}},
        {{Frame{100, 200, 300, 400, 500, 600}, Frame{1, 1, 1, 1, 1, 1}, Frame{2, 2, 2, 2, 2, 2}},
         Frame{103, 203, 303, 403, 503, 603}},
    };
    Frame expected;
    for (const auto& s : steps) {
        buffers = s.buffers;
        ASSERT_TRUE(A::write(writer).has_value());
        EXPECT_EQ(A::last_write_len(writer), s.written.size());
        for (const Frame& b : buffers) EXPECT_TRUE(b.empty());
        expected.insert(expected.end(), s.written.begin(), s.written.end());
    }

    // Lengths 4 and 3: a mismatch, one ERROR line, the buffers untouched, nothing written.
    buffers = {Frame{1, 2, 3, 4}, Frame{1, 2, 3}, Frame{}};
    r = A::write(writer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AlsaWriteError::Kind::DataLengthMismatch);
    EXPECT_EQ(logger->count("Data length mismatch when writing to alsa"), 1u);
    EXPECT_EQ(buffers[0].size(), 4u);
    EXPECT_EQ(buffers[1].size(), 3u);
    EXPECT_EQ(A::last_write_len(writer), 6u);

    EXPECT_EQ(received(expected.size()), expected);
}

TEST_F(WriteStep, DrainWritesSilenceOfTheLastLengthUntilMoreThanOneSecondPassed) {
    auto& buffers = A::buffers(writer);
    buffers[0] = Frame{5, 5, 5, 5, 5, 5, 5, 5};
    ASSERT_TRUE(A::write(writer).has_value());

    const Instant start = Clock::now();
    A::drain_since(writer, start);
    // A block still buffered is discarded: silence of the last block's length is written.
    buffers[1] = Frame{9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(A::write_at(writer, start + 500ms).has_value());
    EXPECT_TRUE(buffers[1].empty());
    // Exactly one second does not end the drain yet.
    ASSERT_TRUE(A::write_at(writer, start + 1s).has_value());
    EXPECT_EQ(A::state(writer).kind, WriterStateKind::Draining);
    // The first write after that ends it: asleep, device stopped, nothing written.
    buffers[0] = Frame{3, 3, 3, 3, 3, 3, 3, 3};
    ASSERT_TRUE(A::write_at(writer, start + 1s + 1ns).has_value());
    EXPECT_EQ(A::state(writer).kind, WriterStateKind::Asleep);
    EXPECT_EQ(snd_pcm_state(A::pcm(writer)), SND_PCM_STATE_SETUP);
    EXPECT_EQ(logger->count("Setting writer to asleep after drain"), 1u);

    const Frame expected{5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(received(expected.size()), expected);
    EXPECT_EQ(sink.received_samples().size(), expected.size());
}

TEST_F(WriteStep, DrainBeforeAnyBlockWritesEmptyBlocks) {
    const Instant start = Clock::now();
    A::drain_since(writer, start);
    ASSERT_TRUE(A::write_at(writer, start + 10ms).has_value());
    ASSERT_TRUE(A::write_at(writer, start + 999ms).has_value());
    EXPECT_EQ(A::state(writer).kind, WriterStateKind::Draining);
    ASSERT_TRUE(A::write_at(writer, start + 1001ms).has_value());
    EXPECT_EQ(A::state(writer).kind, WriterStateKind::Asleep);
    EXPECT_EQ(sink.frames_received(), 0u);
}

TEST_F(WriteStep, RefusedRateIsLoggedAndKeptWhileTheDeviceKeepsItsParameters) {
    A::set_format(writer, 200000, 2);  // the sink takes 8000 to 192000 Hz
    EXPECT_EQ(logger->count(
                  "Failed to set PCM hardware parameters - sample rate: 200000, channels: 2 - Alsa "
                  "Error: ALSA function 'snd_pcm_hw_params_set_rate' failed with error 'EINVAL: "
                  "Invalid argument'"),
              2u);  // the rate and then the channel count: each install is refused
    EXPECT_EQ(A::sample_rate(writer), 200000u);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    ASSERT_EQ(snd_pcm_hw_params_current(A::pcm(writer), hw), 0);
    unsigned rate = 0;
    ASSERT_EQ(snd_pcm_hw_params_get_rate(hw, &rate, nullptr), 0);
    EXPECT_EQ(rate, 44100u);

    // A new rate is installed with the channel count the device has, then the new channel
    // count: two installs, each with its record.
    A::set_format(writer, 48000, 1);
    EXPECT_EQ(logger->count("PCM hardware parameters updated: sample rate: 48000, channels: 2"),
              1u);
    EXPECT_EQ(logger->count("PCM hardware parameters updated: sample rate: 48000, channels: 1"),
              1u);
    for (const auto& rec : logger->records()) {
        EXPECT_EQ(rec.target, "vellplayer::player_backend::alsa_writer");
    }
}

// An underrun stops the stream; the write step recovers it, writes the block again and the
// stream plays on, with one WARN line.
TEST_F(WriteStep, UnderrunIsRecoveredAndTheBlockWrittenAgain) {
    auto& buffers = A::buffers(writer);
    buffers[0] = Frame(2 * 1152, 100);
    ASSERT_TRUE(A::write(writer).has_value());
    sink.force_underrun();
    buffers[0] = Frame(2 * 1152, 200);
    ASSERT_TRUE(A::write(writer).has_value());
    EXPECT_TRUE(sink.wait_for_underrun(0ms));
    EXPECT_EQ(logger->count("Recovering from alsa error when writing in state: [XRun] - ALSA "
                            "function 'snd_pcm_writei' failed with error 'EPIPE: Broken pipe'"),
              1u);
    EXPECT_EQ(snd_pcm_state(A::pcm(writer)), SND_PCM_STATE_RUNNING);
    buffers[0] = Frame(2 * 1152, 300);
    ASSERT_TRUE(A::write(writer).has_value());

    Frame expected(2 * 1152, 100);
    expected.insert(expected.end(), 2 * 1152, 200);
    expected.insert(expected.end(), 2 * 1152, 300);
    EXPECT_EQ(received(expected.size()), expected);
    EXPECT_EQ(logger->count("Recovering from alsa error when writing in state: [XRun] - ALSA "
                            "function 'snd_pcm_writei' failed with error 'EPIPE: Broken pipe'"),
              1u);
}

// A device that cannot be opened ends the calling task with the ALSA error, also when another
// program holds the card: the open does not wait for it.
// A message's block is mixed only with music blocks shaped at the duck (the volume request each
// block names): before the message is heard, a louder music block (shaped before its decoder
// took the duck or a pause) plays alone and the message's block waits for the next pass; once
// the message is heard, a louder block (a decoder back from a stall) is left out of the mix.
TEST_F(WriteStep, MessageIsMixedOnlyWithMusicShapedAtTheDuck) {
    A::set_timing(
        writer, [] { return Clock::now(); }, Duration::zero());
    std::vector<Frame> written;
    A::watch_blocks(writer, [&](const Frame& block) { written.push_back(block); });
    auto& music = built.second.decoder(0);
    auto& message = built.second.decoder(2);
    const auto block = [](std::int16_t v) { return Frame(4, v); };
    // The duck is request 5 for decoder 0 (6 for decoder 1, which plays nothing).
    ASSERT_TRUE(music.send(block_msg::Activate{44100, 2}));
    ASSERT_TRUE(message.send(block_msg::Activate{44100, 2, {5, 6}}));
    (void)A::pass(writer);

    ASSERT_TRUE(music.send(block_msg::Data{block(100), 4}));
    ASSERT_TRUE(message.send(block_msg::Data{block(1000)}));
    (void)A::pass(writer);
    ASSERT_TRUE(music.send(block_msg::Data{block(20), 5}));
    (void)A::pass(writer);
    ASSERT_TRUE(music.send(block_msg::Data{block(100), 4}));
    ASSERT_TRUE(message.send(block_msg::Data{block(1000)}));
    (void)A::pass(writer);
    EXPECT_EQ(written, (std::vector<Frame>{block(100), block(1020), block(1000)}));
}

TEST(AlsaWriterDevice, UnopenableDeviceEndsTheCallingTaskWithTheAlsaError) {
    const struct {
        const char* name;
        bool held;
        const char* error;
    } cases[] = {
        {"no default device", false,
         "Alsa Error: ALSA function 'snd_pcm_open' failed with error '"},
        {"card held by another program", true,
         "Alsa Error: ALSA function 'snd_pcm_open' failed with error 'EBUSY: Device or resource "
         "busy'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = test_support::CaptureLogger::install();
        std::optional<test_support::PacedSink> sink;
        std::unique_ptr<test_support::ScopedAlsaConfig> config;
        snd_pcm_t* holder = nullptr;
        if (c.held) {
            sink.emplace(test_support::PacedSink::Options{.exclusive = true});
            ASSERT_EQ(snd_pcm_open(&holder, "default", SND_PCM_STREAM_PLAYBACK, 0), 0);
        } else {
            config = test_support::ScopedAlsaConfig::missing_default();
        }
        testing::internal::CaptureStderr();
        std::atomic<bool> made = false;
        std::atomic<bool> ended = false;
        auto task = common::spawn("controller", [&] {
            auto built = make_writer_with_peers();
            made = true;
        });
        std::thread watcher([&] {
            task.join();
            ended = true;
        });
        for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(10ms);
        // A waiting open is released by closing the holder, so the test itself ends.
        const bool ended_while_held = ended;
        if (holder != nullptr) snd_pcm_close(holder);
        watcher.join();
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended_while_held);
        EXPECT_FALSE(made);
        EXPECT_EQ(logger->count("Failed to open alsa device"), 1u);
        EXPECT_NE(report.find(c.error), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace vellplayer::player_backend
