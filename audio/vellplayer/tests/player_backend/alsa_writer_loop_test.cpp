// The writer task through its channels, playing into the paced test sink: waking, activation,
// mixing two decoders, time-outs, pause drains, sleeping, closed channels and idle CPU use.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <test_support/capture_logger.hpp>
#include <test_support/paced_sink.hpp>

#include "media/output_format.hpp"
#include "player_backend/alsa_writer_test_support.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;
using media::block_frames;

// Waits up to `timeout` for `n` records with this exact message.
bool wait_count(const test_support::CaptureLogger& logger, const std::string& message,
                std::size_t n, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (logger.count(message) < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// CPU time (user + system, in clock ticks) of the process's thread named `name`.
long thread_cpu_ticks(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }
    return -1;
}

// A waiting thread uses next to no CPU: a tick or two for its wake-ups. A polling loop would use
// about 100 ticks a second, and on a busy two-core machine still tens. A sanitizer build spends
// its own time in every wake-up (ThreadSanitizer several ticks in a second), so it is held to a
// tenth of a polling loop, which still tells a wait from a poll.
constexpr long idle_ticks_per_second = test_support::build_keeps_real_time ? 2 : 10;

// The tone's amplitude in the loudest tenth of a second of the recording (its average over the
// whole recording would depend on how long the drains and the waits took).
double loudest_tone(const test_support::Recording& rec, double frequency) {
    double loudest = 0.0;
    for (double t = 0.0; t + 0.1 <= rec.seconds(); t += 0.05) {
        loudest = std::max(loudest,
                           test_support::tone_amplitude(rec.between(t, t + 0.1), frequency));
    }
    return loudest;
}

// Descriptors of this process open on `path`.
int open_descriptors(const std::filesystem::path& path) {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == path) ++n;
    }
    return n;
}

class WriterTask : public testing::Test {
protected:
    ~WriterTask() override { stop(); }

    void start(bool controller_gone = false) {
        auto built = make_writer_with_peers();
        peers = std::move(built.second);
        if (controller_gone) peers.events_rx.reset();
        task = spawn_alsa_writer(std::move(built.first));
    }
    // Closes the controller's and decoders' ends and waits for the task to end.
    // The feeders end when their sends fail, once the task has ended and dropped its receivers.
    void stop() {
        peers.wake_tx.reset();
        for (auto& d : peers.decoder_tx) d.reset();
        task.join();
        for (auto& f : feeders) f.join();
        feeders.clear();
        peers.events_rx.reset();
    }
    // The debug form of the writer's next message to the controller.
    std::string next_event(std::chrono::milliseconds timeout = 3s) {
        auto e = peers.events_rx->recv_until(Clock::now() + timeout);
        if (!e) return e.error() == common::RecvError::Timeout ? "(timeout)" : "(closed)";
        return debug(*e);
    }
    // The same, past the reports of a decoder that timed out: a feeder thread that a busy machine
    // holds back longer than the writer waits for a block is reported as timed out, a report
    // of the feeder's lateness and not of what the test asks about.
    std::string next_event_past_time_outs() {
        std::string e = next_event();
        while (e.starts_with("DecoderTimedOut(")) e = next_event();
        return e;
    }
    // The "parameters updated" lines so far, in order.
    std::vector<std::string> parameter_lines() const {
        std::vector<std::string> lines;
        for (const auto& r : logger->records()) {
            if (r.message.starts_with("PCM hardware parameters updated"))
                lines.push_back(r.message);
        }
        return lines;
    }
    void wake() { ASSERT_TRUE(peers.wake_tx->send(ControllerWriterMsg::Wake).has_value()); }
    // Starts the task and wakes it, as the controller does: Started, then Awake.
    void start_awake() {
        start();
        EXPECT_EQ(next_event(), "Started");
        wake();
        EXPECT_EQ(next_event(), "Awake");
    }
    // Waits for the last feeder started to send everything it had.
    void join_last_feeder() {
        feeders.back().join();
        feeders.pop_back();
    }

    // A decoder on its own thread: Activate, `blocks` blocks of a tone, then `last` (if any).
    void feed(std::size_t decoder, double frequency, std::size_t blocks,
              std::optional<DecoderWriterMsg> last = DecoderWriterMsg{block_msg::Deactivate{}},
              std::uint32_t rate = 44100, std::uint32_t channels = 2) {
        feed_after(DecoderWriterMsg{block_msg::Activate{rate, channels}}, decoder, frequency,
                   blocks, std::move(last));
    }
    // The same with another first message (Resume).
    void feed_after(DecoderWriterMsg first, std::size_t decoder, double frequency,
                    std::size_t blocks, std::optional<DecoderWriterMsg> last) {
        feeders.emplace_back(
            [tx = peers.decoder(decoder), first, frequency, blocks, last]() mutable {
                test_support::SineSource tone(frequency, 6000.0);
                if (!tx.send(first)) return;
                for (std::size_t i = 0; i < blocks; ++i) {
                    if (!tx.send(block_msg::Data{tone.next_block(block_frames)})) return;
                }
                if (last) (void)tx.send(*last);
            });
    }

    std::shared_ptr<test_support::CaptureLogger> logger = test_support::CaptureLogger::install();
    test_support::PacedSink sink;
    WriterPeers peers;
    common::JoinHandle task;
    std::vector<std::thread> feeders;
};

TEST_F(WriterTask, WakesMixesTwoDecodersAndDrainsToSleep) {
    start_awake();
    feed(0, 440.0, 40);
    ASSERT_TRUE(wait_count(*logger, "Received activate message from decoder 0", 1));
    // Further Wakes before the writer fell asleep again: a WARN line each and no answer.
    wake();
    wake();
    EXPECT_TRUE(
        wait_count(*logger, "Received wake message from controller whilst already awake", 2));
    // The second decoder's format is ignored while another decoder plays.
    feed(1, 1000.0, 16, DecoderWriterMsg{block_msg::Deactivate{}}, 48000, 1);
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1, 8s));
    EXPECT_EQ(next_event_past_time_outs(), "Asleep");
    EXPECT_EQ(next_event(200ms), "(timeout)");

    // Once at start-up and twice for the first activation (its rate, then its channel count);
    // decoder 1's format is not installed.
    EXPECT_EQ(logger->count("PCM hardware parameters updated: sample rate: 44100, channels: 2"),
              3u);
    EXPECT_EQ(logger->count("PCM hardware parameters updated: sample rate: 48000, channels: 2"),
              0u);
    EXPECT_EQ(logger->count("Received activate message from decoder 1"), 1u);
    EXPECT_EQ(logger->count("Decoder 0 did not send data after 10ms... deactivating"), 0u);
    EXPECT_EQ(logger->count("Decoder 1 did not send data after 10ms... deactivating"), 0u);
    EXPECT_GE(sink.frames_received(), 40 * block_frames);

    // The recording holds the sum: both tones at once while both played, then 440 Hz alone.
    const auto rec = sink.recording();
    bool both = false;
    bool alone = false;
    for (double t = 0; t + 0.1 < rec.seconds(); t += 0.05) {
        const auto w = rec.between(t, t + 0.1);
        const double a440 = test_support::tone_amplitude(w, 440.0);
        const double a1000 = test_support::tone_amplitude(w, 1000.0);
        both = both || (a440 > 5000 && a1000 > 5000);
        alone = alone || (a440 > 5000 && a1000 < 300);
    }
    EXPECT_TRUE(both);
    EXPECT_TRUE(alone);
    EXPECT_LT(test_support::rms(rec.between(rec.seconds() - 0.3, rec.seconds())), 1.0);
}

// A decoder that falls silent for 10 ms is made inactive, but it was only late: its next block
// makes it active again and is played (the writer drains meanwhile, and runs again), and its
// Deactivate still ends its part with a drain.
TEST_F(WriterTask, SilentDecoderIsDeactivatedAndComesBackWithItsNextBlock) {
    start_awake();
    // Activation with none active installs the decoder's rate, then its channel count.
    feed(2, 440.0, 3, std::nullopt, 48000, 1);
    EXPECT_EQ(next_event(), "DecoderTimedOut(2)");
    const std::vector<std::string> installed{
        "PCM hardware parameters updated: sample rate: 44100, channels: 2",
        "PCM hardware parameters updated: sample rate: 48000, channels: 2",
        "PCM hardware parameters updated: sample rate: 48000, channels: 1"};
    EXPECT_EQ(parameter_lines(), installed);
    EXPECT_EQ(logger->count("Decoder 2 did not send data after 10ms... deactivating"), 1u);

    // With no part active the writer drains; the late block makes the part active again and
    // the writer runs, whatever happened meanwhile.
    test_support::SineSource tone(440.0, 6000.0);
    ASSERT_TRUE(peers.decoder(2).send(block_msg::Data{tone.next_block(block_frames)}).has_value());
    EXPECT_TRUE(wait_count(*logger, "Decoder 2 sent data after its time-out - reactivating", 1));
    EXPECT_EQ(logger->count("Received data message from decoder 2 whilst inactive"), 0u);
    EXPECT_EQ(next_event(), "DecoderTimedOut(2)");
    EXPECT_EQ(logger->count("Writer starting drain sequence for pause"), 0u);

    // Resume makes it active again without new parameters; its blocks are taken.
    ASSERT_TRUE(peers.decoder(2).send(block_msg::Resume{}).has_value());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            peers.decoder(2).send(block_msg::Data{tone.next_block(block_frames)}).has_value());
    }
    EXPECT_EQ(next_event(), "DecoderTimedOut(2)");
    EXPECT_EQ(logger->count("Received resume message from decoder 2"), 1u);
    EXPECT_EQ(logger->count("Received data message from decoder 2 whilst inactive"), 0u);
    EXPECT_EQ(parameter_lines(), installed);  // the resume installs none

    // Its song end after a time-out still counts: the writer drains and falls asleep.
    ASSERT_TRUE(peers.decoder(2).send(block_msg::Deactivate{}).has_value());
    EXPECT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    EXPECT_EQ(logger->count("Received deactivate message from decoder 2 whilst already inactive"),
              0u);
}

TEST_F(WriterTask, IdleWriterUsesNoCpu) {
    start_awake();
    // Awake without an active decoder, and again after a time-out left none active.
    for (const bool after_timeout : {false, true}) {
        SCOPED_TRACE(after_timeout ? "after a time-out" : "after the wake");
        if (after_timeout) {
            feed(0, 440.0, 1, std::nullopt);
            EXPECT_EQ(next_event(), "DecoderTimedOut(0)");
        }
        const long before = thread_cpu_ticks("alsa_writer");
        ASSERT_GE(before, 0);
        std::this_thread::sleep_for(1s);
        EXPECT_LE(thread_cpu_ticks("alsa_writer") - before, idle_ticks_per_second);
    }
}

// A pause from one decoder while another still plays (a message over the paused music) leaves
// the writer running: the other decoder is read and heard on, never left blocked in its send.
// When the last one stops, the writer drains for a little over a second and then sleeps.
TEST_F(WriterTask, PauseWhileAnotherDecoderPlaysKeepsWritingThenDrainsAfterTheLast) {
    start_awake();
    std::atomic<bool> stop_second{false};
    feeders.emplace_back([&stop_second, tx2 = peers.decoder(2)]() mutable {
        test_support::SineSource tone(1000.0, 6000.0);
        if (!tx2.send(block_msg::Activate{44100, 2})) return;
        while (!stop_second) {
            if (!tx2.send(block_msg::Data{tone.next_block(block_frames)})) return;
        }
        (void)tx2.send(block_msg::Deactivate{});
    });
    ASSERT_TRUE(wait_count(*logger, "Received activate message from decoder 2", 1));
    feed(0, 440.0, 8, DecoderWriterMsg{block_msg::Pause{}});

    ASSERT_TRUE(wait_count(*logger, "Received pause message from decoder 0", 1));
    const std::size_t at_pause = sink.frames_received();
    EXPECT_TRUE(sink.wait_for_frames_received(at_pause + 20 * block_frames));
    EXPECT_EQ(logger->count("Writer starting drain sequence for pause"), 0u);
    EXPECT_EQ(logger->count("Setting writer to asleep after drain"), 0u);
    const auto samples = sink.received_samples();
    const std::span<const std::int16_t> after_pause(samples.begin() + 2 * at_pause, samples.end());
    EXPECT_GT(test_support::tone_amplitude(after_pause, 1000.0), 3000.0);

    stop_second = true;
    ASSERT_TRUE(wait_count(*logger, "Received deactivate message from decoder 2", 1));
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    const std::size_t asleep = sink.frames_received();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sink.frames_received(),
              asleep + media::output_rate / 10);  // at most what the FIFO held
    stop();
}

// An ordinary start from sleep: the controller's Wake and the decoder's Activate race on two
// channels. Whichever comes first, nothing is a warning, the Wake is answered by a writer that is
// awake, and the writer says it waits for a Wake only while asleep (at start and after the drain).
// The writer's reports never wait for the controller: with its channel full (a controller that
// itself waits for a decoder that waits for the writer), time-outs are still reported by dropping
// the report, and the writer reads and writes on.
TEST_F(WriterTask, ReportsNeverWaitForAFullControllerChannel) {
    start_awake();
    // A writer blocked on the full channel is let go at the end, so a failure does not hang.
    struct ControllerGoes {
        WriterPeers& peers;
        ~ControllerGoes() { peers.events_rx.reset(); }
    } release_at_end{peers};
    // Each late block comes after a time-out: one report each, far more than the channel holds.
    constexpr std::size_t late_blocks = 2 * channel_capacity;
    ASSERT_TRUE(peers.decoder(0).send(block_msg::Activate{44100, 2}).has_value());
    test_support::SineSource tone(440.0, 6000.0);
    for (std::size_t i = 0; i < late_blocks; ++i) {
        // Far longer than a block's write and the 10 ms wait, on a loaded machine too.
        // Never waits itself: a writer that stopped reading fails the test instead of hanging it.
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(peers.decoder(0).try_send(block_msg::Data{tone.next_block(block_frames)}));
    }
    ASSERT_TRUE(peers.decoder(0).try_send(block_msg::Deactivate{}));
    EXPECT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    EXPECT_GE(logger->count("Decoder 0 did not send data after 10ms... deactivating"),
              channel_capacity + 1);
}

class WriterStart : public WriterTask {
protected:
    void start_from_sleep(bool wake_first) {
        start();
        EXPECT_EQ(next_event(), "Started");
        ASSERT_TRUE(wait_count(*logger, "Writer waiting for wake message from controller", 1));
        if (wake_first) {
            wake();
            EXPECT_EQ(next_event(), "Awake");
            // Awake, it waits for the decoder, and says nothing of waiting for a Wake.
            std::this_thread::sleep_for(100ms);
            feed(0, 440.0, 8);
        } else {
            feed(0, 440.0, 8);
            ASSERT_TRUE(wait_count(*logger, "Received activate message from decoder 0", 1));
            wake();
            EXPECT_EQ(next_event(), "Awake");
        }
        ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
        EXPECT_EQ(next_event_past_time_outs(), "Asleep");
        ASSERT_TRUE(wait_count(*logger, "Writer waiting for wake message from controller", 2));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(logger->count("Writer waiting for wake message from controller"), 2u);
        for (const auto& r : logger->records()) {
            EXPECT_NE(r.level, common::log::Level::Warn) << r.message;
        }
    }
};

TEST_F(WriterStart, WakeFirst) { start_from_sleep(true); }
TEST_F(WriterStart, DecoderFirst) { start_from_sleep(false); }

// The controller sends a Wake for each report that the writer fell asleep, and the decoder it
// announces may reach the writer first: the first Wake since the writer fell asleep is answered
// in any state (here during the drain after that decoder's song), the next one finds the writer
// already awake.
TEST_F(WriterTask, WakeDuringADrainReturnsToRunningAtOnce) {
    start();
    EXPECT_EQ(next_event(), "Started");
    feed(0, 440.0, 4);
    ASSERT_TRUE(wait_count(*logger, "Received deactivate message from decoder 0", 1));
    wake();
    EXPECT_EQ(next_event(300ms), "Awake");
    EXPECT_EQ(logger->count("Received wake message from controller"), 1u);
    wake();
    EXPECT_TRUE(
        wait_count(*logger, "Received wake message from controller whilst already awake", 1));

    join_last_feeder();
    const std::size_t before = sink.frames_received();
    feed(0, 880.0, 10);
    EXPECT_TRUE(sink.wait_for_frames_received(before + 10 * block_frames));
    // The first drain never ended in sleep: the writer was running again at once.
    EXPECT_EQ(logger->count("Setting writer to asleep after drain"), 0u);
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
}

// The next song starting on another decoder just after the last one stopped (no Wake comes for
// it): its activation ends the drain and its blocks are played, not left waiting for good.
TEST_F(WriterTask, DecoderStartingDuringADrainEndsIt) {
    start_awake();
    feed(0, 440.0, 4);
    ASSERT_TRUE(wait_count(*logger, "Received deactivate message from decoder 0", 1));
    const std::size_t before = sink.frames_received();
    feed(1, 880.0, 10);
    EXPECT_TRUE(sink.wait_for_frames_received(before + 10 * block_frames));
    EXPECT_EQ(logger->count("Writer leaving drain for a decoder that started"), 1u);
    EXPECT_EQ(logger->count("Received activate message from decoder 1"), 1u);
    // Decoder 1's end starts the drain that ends in sleep, with no wake-up in between.
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    EXPECT_EQ(logger->count("Received wake message from controller"), 1u);
    // Decoder 1's blocks were played.
    EXPECT_GT(loudest_tone(sink.recording(), 880.0), 1000.0);
}

// A song started in place of a paused one (play now while paused): its decoder's clean-up sends
// Deactivate and then Activate on the channel that the pause's drain reads, with no Wake. The
// Deactivate must not hide the Activate behind it: the drain ends and the new song is played.
TEST_F(WriterTask, SongStartedInPlaceOfAPausedOneEndsThePauseDrain) {
    start_awake();
    feed(0, 440.0, 8, DecoderWriterMsg{block_msg::Pause{}});
    ASSERT_TRUE(wait_count(*logger, "Writer starting drain sequence for pause", 1));
    join_last_feeder();
    ASSERT_TRUE(peers.decoder(0).send(block_msg::Deactivate{}).has_value());
    const std::size_t before = sink.frames_received();
    feed(0, 880.0, 10);
    EXPECT_TRUE(wait_count(*logger, "Writer leaving drain for a decoder that started", 1));
    EXPECT_TRUE(sink.wait_for_frames_received(before + 10 * block_frames));
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    EXPECT_EQ(logger->count("Received wake message from controller"), 1u);
    EXPECT_GT(loudest_tone(sink.recording(), 880.0), 1000.0);
}

// An underrun in the middle of a song: one WARN line, the block that met it is written after the
// recovery, the song plays to its end, and the writer drains to sleep and sleeps without spinning.
TEST_F(WriterTask, UnderrunIsRecoveredAndPlayingGoesOn) {
    start_awake();
    constexpr std::size_t blocks = 40;
    feed(0, 440.0, blocks);
    ASSERT_TRUE(sink.wait_for_frames_received(10 * block_frames));
    sink.force_underrun();
    ASSERT_TRUE(sink.wait_for_underrun());
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1, 8s));

    EXPECT_EQ(logger->count("Recovering from alsa error when writing in state: [XRun] - ALSA "
                            "function 'snd_pcm_writei' failed with error 'EPIPE: Broken pipe'"),
              1u);
    EXPECT_GE(sink.frames_received(), blocks * block_frames);
    EXPECT_EQ(logger->count("Received deactivate message from decoder 0"), 1u);
    const long before = thread_cpu_ticks("alsa_writer");
    std::this_thread::sleep_for(1s);
    EXPECT_LE(thread_cpu_ticks("alsa_writer") - before, idle_ticks_per_second);
    // Still there: asleep after its drain, and a Wake is answered.
    EXPECT_EQ(next_event_past_time_outs(), "Asleep");
    wake();
    EXPECT_EQ(next_event(), "Awake");
}

// Play shortly after Pause: the decoder's Resume comes while the pause's drain still writes
// silence into the running stream. It is taken at once, with no Wake, and the resumed blocks are
// played on the stream that still runs (a kernel PCM refuses to prepare a running stream).
TEST_F(WriterTask, ResumeDuringAPauseDrainIsPlayedAtOnce) {
    start_awake();
    feed(0, 440.0, 8, DecoderWriterMsg{block_msg::Pause{}});
    ASSERT_TRUE(wait_count(*logger, "Writer starting drain sequence for pause", 1));
    join_last_feeder();
    const std::size_t before = sink.frames_received();
    const double resumed = sink.seconds_since_start();
    feed_after(DecoderWriterMsg{block_msg::Resume{}}, 0, 880.0, 12,
               DecoderWriterMsg{block_msg::Deactivate{}});
    ASSERT_TRUE(wait_count(*logger, "Received resume message from decoder 0", 1));
    EXPECT_TRUE(sink.wait_for_frames_received(before + 12 * block_frames));
    ASSERT_TRUE(wait_count(*logger, "Setting writer to asleep after drain", 1));
    EXPECT_EQ(logger->count("Received data message from decoder 0 whilst inactive"), 0u);
    EXPECT_EQ(logger->count("Writer leaving drain for a decoder that started"), 1u);
    const auto rec = sink.recording();
    EXPECT_GT(test_support::tone_amplitude(rec.between(resumed + 0.12, resumed + 0.3), 880.0),
              5000.0);
}

TEST_F(WriterTask, ClosedDecoderChannelIsReportedInEveryPassAndHidesTheLaterDecoders) {
    start_awake();
    peers.decoder_tx[0].reset();
    const std::string closed = "Decoder 0 channel closed: receiving on a closed channel";
    ASSERT_TRUE(wait_count(*logger, closed, 1));
    ASSERT_TRUE(peers.decoder(1).send(block_msg::Activate{44100, 2}).has_value());
    wake();  // one more pass
    ASSERT_TRUE(wait_count(*logger, closed, 2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logger->count("Received activate message from decoder 1"), 0u);
}

struct EndCase {
    const char* name;
    bool controller_gone_at_start;
    bool running;                    // a decoder's part is active
    std::vector<std::string> lines;  // the task's last lines, in order
};

TEST(WriterTaskEnd, ClosedControllerChannelsEndTheTaskAndCloseTheDevice) {
    const EndCase cases[] = {
        {"controller gone at start-up",
         true,
         false,
         {"Writer to Controller message channel closed on start: channel closed"}},
        {"closed while asleep",
         false,
         false,
         {"Controller writer channel closed", "Alsa writer core loop exited"}},
        {"closed while running",
         false,
         true,
         {"Controller writer channel closed: receiving on a closed channel",
          "Alsa writer core loop exited"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = test_support::CaptureLogger::install();
        test_support::PacedSink sink;
        auto built = make_writer_with_peers();
        WriterPeers peers = std::move(built.second);
        if (c.controller_gone_at_start) peers.events_rx.reset();
        auto task = spawn_alsa_writer(std::move(built.first));
        if (!c.controller_gone_at_start) {
            ASSERT_EQ(debug(*peers.events_rx->recv()), "Started");
        }
        if (c.running) {
            ASSERT_TRUE(peers.decoder(0).send(block_msg::Activate{44100, 2}).has_value());
            while (logger->count("Received activate message from decoder 0") == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        peers.wake_tx.reset();
        task.join();

        std::vector<std::string> tail;
        for (const auto& r : logger->records()) {
            // (A decoder that activated and sent nothing more is counted as late meanwhile.)
            if (r.level <= common::log::Level::Warn && !r.message.starts_with("Decoder 0 did"))
                tail.push_back(r.message);
        }
        EXPECT_EQ(tail, c.lines);
        EXPECT_EQ(open_descriptors(sink.fifo_path()), 1);  // only the sink's own: device closed
    }
}

}  // namespace
}  // namespace vellplayer::player_backend
