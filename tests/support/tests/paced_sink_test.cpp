// The paced sink itself: a blocking writer is held back to the real rate, and the recording holds
// what was written, at the time it was played, with silence around it.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "test_support/paced_sink.hpp"

namespace {

using test_support::PacedSink;
using test_support::ScopedAlsaConfig;
using test_support::SineSource;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

Pcm open_default(int& err, int mode = 0) {
    snd_pcm_t* pcm = nullptr;
    err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, mode);
    return Pcm(err == 0 ? pcm : nullptr);
}

// Installs 44100 Hz stereo S16 interleaved, like the engine (no buffer or period size), and
// returns what installing them gave.
int install_params(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) != 0) return -ENOMEM;
    EXPECT_GE(snd_pcm_hw_params_any(pcm, hw), 0);
    EXPECT_EQ(snd_pcm_hw_params_set_channels(pcm, hw, 2), 0);
    EXPECT_EQ(snd_pcm_hw_params_set_rate(pcm, hw, 44100, 0), 0);
    EXPECT_EQ(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE), 0);
    EXPECT_EQ(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
    const int err = snd_pcm_hw_params(pcm, hw);
    snd_pcm_hw_params_free(hw);
    return err;
}

void set_params(snd_pcm_t* pcm) { EXPECT_EQ(install_params(pcm), 0); }

TEST(PacedSink, PacesABlockingWriterAndRecordsWhatWasPlayed) {
    PacedSink sink;
    int err = 0;
    Pcm pcm = open_default(err);
    ASSERT_EQ(err, 0) << snd_strerror(err);
    set_params(pcm.get());

    // 0.1 s of silence from the sink's start, then 0.4 s of a 440 Hz tone in 1152-frame blocks.
    sink.wait_until_recorded(0.1);
    const double tone_start = sink.seconds_since_start();
    SineSource tone(440.0, 8000.0);
    constexpr std::size_t block_frames = 1152;
    constexpr std::size_t blocks = 16;  // 0.418 s
    constexpr std::size_t fifo_frames = 4096;
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto block = tone.next_block(block_frames);
        ASSERT_EQ(snd_pcm_writei(pcm.get(), block.data(), block_frames),
                  static_cast<snd_pcm_sframes_t>(block_frames));
        // Paced: the write returns only when all but a FIFO's worth (4096 frames) has been taken
        // out of it. The count may miss the one read (of at most a FIFO's worth) that the reader
        // has taken and not yet counted; a reader that a busy machine held back reads what is due
        // in several reads, and records none of it until the last.
        EXPECT_GE(sink.frames_taken() + 2 * fifo_frames, (i + 1) * block_frames);
    }
    ASSERT_TRUE(sink.wait_for_frames_received(blocks * block_frames));
    EXPECT_EQ(sink.frames_received(), blocks * block_frames);
    const double tone_end = tone_start + 0.418;
    sink.wait_until_recorded(tone_end + 0.2);

    const auto rec = sink.recording();
    // The tone sits where it was written, give or take the FIFO's latency.
    EXPECT_LT(test_support::rms(rec.between(0.0, tone_start - 0.01)), 1.0);
    const auto middle = rec.between(tone_start + 0.12, tone_end - 0.01);
    EXPECT_NEAR(test_support::tone_amplitude(middle, 440.0), 8000.0, 300.0);
    EXPECT_LT(test_support::tone_amplitude(middle, 660.0), 200.0);
    EXPECT_LT(test_support::rms(rec.between(tone_end + 0.12, tone_end + 0.2)), 1.0);
    // The blocks join without a click: a 440 Hz tone of amplitude 8000 moves at most ~502 a sample.
    EXPECT_LT(test_support::max_jump(rec.between(tone_start + 0.12, tone_end - 0.01)), 600);
    const auto windows = test_support::rms_windows(rec.samples);
    ASSERT_GE(windows.size(), 10u);
}

// The sink marks what it filled in: silence while the stream ran and nothing came is a starved
// card, silence before the stream started or after it was stopped an idle one. Without its fills
// the recording is exactly what was written, in order, however long the writer stalled.
TEST(PacedSink, MarksWhereTheCardStarvedAndWhereItWasIdle) {
    PacedSink sink;
    int err = 0;
    Pcm pcm = open_default(err);
    ASSERT_EQ(err, 0) << snd_strerror(err);
    set_params(pcm.get());
    sink.wait_until_recorded(0.1);

    SineSource tone(440.0, 8000.0);
    constexpr std::size_t block_frames = 1152;
    const auto write_blocks = [&](std::size_t blocks) {
        for (std::size_t i = 0; i < blocks; ++i) {
            const auto block = tone.next_block(block_frames);
            ASSERT_EQ(snd_pcm_writei(pcm.get(), block.data(), block_frames),
                      static_cast<snd_pcm_sframes_t>(block_frames));
        }
    };
    write_blocks(8);
    // The writer stalls for 0.3 s (longer on a busy machine) while its stream runs.
    const double stall = sink.seconds_since_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double resumed = sink.seconds_since_start();
    write_blocks(8);
    ASSERT_TRUE(sink.wait_for_frames_received(16 * block_frames));
    ASSERT_EQ(snd_pcm_drop(pcm.get()), 0);
    const double stopped = sink.seconds_since_start();
    sink.wait_until_recorded(stopped + 0.3);

    const auto rec = sink.recording();
    // Idle before the first write; starved in the stall (less the FIFO's ~93 ms, which played
    // on), and otherwise only for the moment between the last frame read and the stop; idle
    // again once the stream was stopped.
    ASSERT_GE(rec.fills.size(), 2u);
    EXPECT_FALSE(rec.fills.front().starved);
    EXPECT_FALSE(rec.fills.back().starved);
    // The written sound ends where that moment begins: it lasts as long as this thread took to
    // stop the stream, which a busy machine lengthens, and is not judged.
    const test_support::Fill& last = rec.fills.back();
    const test_support::Fill& before_last = rec.fills[rec.fills.size() - 2];
    const std::size_t end_frame = before_last.starved &&
                                          before_last.at + before_last.frames == last.at
                                      ? before_last.at
                                      : last.at;
    const double written_end = static_cast<double>(end_frame) / test_support::sound_rate;
    const double starved = rec.starved_seconds(0.0, written_end);
    EXPECT_LT(rec.starved_seconds(resumed + 0.05, written_end), 0.02);
    EXPECT_GT(starved, 0.15);
    EXPECT_LT(starved, resumed - stall);
    EXPECT_EQ(rec.written().samples, sink.received_samples());
    // The tone goes on without a jump across the stall in what was written.
    EXPECT_LT(test_support::max_jump(rec.written().samples), 600);
}

// Strict like a kernel PCM: a running stream refuses prepare and new parameters; a forced
// underrun puts it in XRUN, the next write fails with EPIPE, and a prepare lets it play on.
TEST(PacedSink, RunningStreamRefusesPrepareAndAForcedUnderrunFailsTheNextWrite) {
    PacedSink sink;
    int err = 0;
    Pcm pcm = open_default(err);
    ASSERT_EQ(err, 0) << snd_strerror(err);
    set_params(pcm.get());
    SineSource tone(440.0, 1000.0);
    const auto block = tone.next_block(1152);
    ASSERT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), 1152);
    ASSERT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(snd_pcm_prepare(pcm.get()), -EBUSY);
    ASSERT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_RUNNING);

    sink.force_underrun();
    EXPECT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), -EPIPE);
    EXPECT_TRUE(sink.wait_for_underrun(std::chrono::milliseconds(0)));
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_XRUN);
    ASSERT_EQ(snd_pcm_prepare(pcm.get()), 0);
    EXPECT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), 1152);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_RUNNING);

    // Stopped, the stream may be prepared again.
    ASSERT_EQ(snd_pcm_drop(pcm.get()), 0);
    EXPECT_EQ(snd_pcm_prepare(pcm.get()), 0);
    EXPECT_TRUE(sink.wait_for_frames_received(2 * 1152));

    // After an underrun new parameters are refused, as by a kernel PCM. (The
    // library has freed the set-up by the time the refusal comes, so the stream plays no more.)
    ASSERT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), 1152);
    sink.force_underrun();
    EXPECT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), -EPIPE);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_XRUN);
    EXPECT_EQ(install_params(pcm.get()), -EBADFD);
}

// An exclusive card, like a kernel PCM's substream: while one open holds it, a non-blocking open
// fails with EBUSY and a blocking open waits until the holder closes the device.
TEST(PacedSink, ExclusiveCardRefusesANonBlockingOpenWhileHeld) {
    PacedSink sink(PacedSink::Options{.exclusive = true});
    int err = 0;
    Pcm holder = open_default(err);
    ASSERT_EQ(err, 0) << snd_strerror(err);

    Pcm second = open_default(err, SND_PCM_NONBLOCK);
    EXPECT_EQ(err, -EBUSY);
    auto blocking = std::async(std::launch::async, [] {
        int e = 0;
        Pcm p = open_default(e);
        return e;
    });
    EXPECT_EQ(blocking.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holder.reset();
    EXPECT_EQ(blocking.get(), 0);
    Pcm third = open_default(err, SND_PCM_NONBLOCK);
    EXPECT_EQ(err, 0) << snd_strerror(err);
}

TEST(PacedSink, ConfigWithoutDefaultMakesOpeningFail) {
    auto config = ScopedAlsaConfig::missing_default();
    int err = 0;
    Pcm pcm = open_default(err);
    EXPECT_LT(err, 0);
}

TEST(PacedSink, NullSinkTakesWritesAtOnce) {
    auto config = ScopedAlsaConfig::null_sink();
    int err = 0;
    Pcm pcm = open_default(err);
    ASSERT_EQ(err, 0) << snd_strerror(err);
    set_params(pcm.get());
    SineSource tone(440.0, 1000.0);
    const auto block = tone.next_block(1152);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(snd_pcm_writei(pcm.get(), block.data(), 1152), 1152);
    }
}

}  // namespace
