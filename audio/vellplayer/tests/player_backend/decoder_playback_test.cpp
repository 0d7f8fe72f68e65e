// A decoder thread playing generated MP3 files through the real writer into the paced sound sink,
// driven by commands as the controller sends them; the recording shows the fades and the pause.

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include <test_support/mp3_fixtures.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/sound_analysis.hpp>
#include <test_support/temp_dir.hpp>

#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_impl.hpp"
#include "player_backend/decoder_test_support.hpp"
#include "player_backend/message_names.hpp"
#include "vellplayer/media/builder.hpp"

namespace vellplayer::player_backend::testing {
namespace {

using namespace std::chrono_literals;

// The RMS of a full-length tone of the fixtures' default amplitude (half of full scale).
constexpr double full_level = 0.5 * 32768.0 / 1.4142135623730951;
constexpr double silence = 100.0;

class DecoderPlayback : public ::testing::Test {
protected:
    DecoderPlayback() {
        auto [writer, built_peers] = make_writer_with_peers();
        peers.emplace(std::move(built_peers));
        writer_task = spawn_alsa_writer(std::move(writer));
        expect_writer_event("Started");
        wake_writer();

        auto [ctl_tx, ctl_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
        auto [cmd_tx, cmd_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
        commands.emplace(std::move(cmd_tx));
        events.emplace(std::move(ctl_rx));
        decoder_task = spawn_decoder(DecoderChannels{0, std::move(ctl_tx), std::move(cmd_rx),
                                                     std::move(*peers->decoder_tx[0]), queue});
        peers->decoder_tx[0].reset();
        expect_event("Started");
    }

    // The writer goes first: a decoder blocked on a full channel to it then sees the channel
    // close and ends too.
    ~DecoderPlayback() override {
        peers.reset();
        writer_task.join();
        commands.reset();
        decoder_task.join();
    }

    void wake_writer() {
        ASSERT_TRUE(peers->wake_tx->send(ControllerWriterMsg::Wake));
        expect_writer_event("Awake");
    }

    // A decoder held up for 10 ms on a loaded machine is reported and then taken back with its
    // next block, and the end of a drain is reported; such reports are passed over here.
    void expect_writer_event(const char* expected) {
        for (;;) {
            auto msg = peers->events_rx->recv_until(Clock::now() + 10s);
            ASSERT_TRUE(msg.has_value()) << "no writer event, expected " << expected;
            if (std::holds_alternative<writer_report::DecoderTimedOut>(*msg) ||
                std::holds_alternative<writer_report::Asleep>(*msg)) {
                continue;
            }
            EXPECT_EQ(message_name(*msg), expected);
            return;
        }
    }

    void expect_event(const std::string& expected) {
        auto msg = events->recv_until(Clock::now() + 15s);
        ASSERT_TRUE(msg.has_value()) << "no decoder event, expected " << expected;
        EXPECT_EQ(name(*msg), expected);
    }

    void send(ControllerDecoderMsg msg) { ASSERT_TRUE(commands->send(std::move(msg))); }

    void queue_tone(double seconds, const std::string& title) {
        const auto path = dir / (title + ".mp3");
        test_support::make_tone_mp3(path, {.seconds = seconds, .title = title});
        auto item = media::MediaCore::builder(path.string()).build();
        ASSERT_TRUE(item.has_value());
        queue->with_lock([&](queue::MediaQueue& q) { q.upcoming.push_back(std::move(*item)); });
    }

    void set_fades(Duration in, Duration out, Duration crossfade) {
        send(decoder_cmd::SetFadeIn{in});
        send(decoder_cmd::SetFadeOut{out});
        send(decoder_cmd::SetCrossfade{crossfade});
    }

    double level(const test_support::Recording& r, double from, double to) const {
        return test_support::rms(r.between(from, to));
    }

    // Start of the first 20 ms window after `from` that is not silent.
    double onset(const test_support::Recording& r, double from) const {
        for (double t = from; t < r.seconds(); t += 0.02) {
            if (level(r, t, t + 0.02) > silence) return t;
        }
        ADD_FAILURE() << "no sound after " << from << " s";
        return from;
    }

    // End of the last 20 ms window that is not silent.
    double sound_end(const test_support::Recording& r) const {
        for (double t = r.seconds() - 0.02; t > 0; t -= 0.02) {
            if (level(r, t, t + 0.02) > silence) return t + 0.02;
        }
        ADD_FAILURE() << "no sound at all";
        return 0;
    }

    test_support::PacedSink sink;
    test_support::TempDir dir;
    queue::EngineQueueHandle queue = std::make_shared<queue::EngineQueue>();
    std::optional<WriterPeers> peers;
    common::JoinHandle writer_task;
    std::optional<common::Sender<ControllerDecoderMsg>> commands;
    std::optional<common::Receiver<DecoderControllerMsg>> events;
    common::JoinHandle decoder_task;
};

// With an empty history the previous-song activation takes the next song, as Activate does.
TEST_F(DecoderPlayback, SongFadesInAndOutAndReportsItsTitle) {
    queue_tone(4.0, "Tone");
    set_fades(1s, 1s, 1s);
    send(decoder_cmd::ActivatePrevious{});
    expect_event("SongStarted(Tone)");
    expect_event("Sounding");
    expect_event("StartCrossfade");
    expect_event("SongEnded(Tone)");
    sink.wait_until_recorded(sink.seconds_since_start() + 0.3);

    const auto rec = sink.recording();
    const double start = onset(rec, 0.0);
    const double end = sound_end(rec);
    const double rising[] = {level(rec, start, start + 0.2), level(rec, start + 0.35, start + 0.55),
                             level(rec, start + 0.7, start + 0.9)};
    const double middle = level(rec, start + 1.4, start + 2.4);
    const double falling[] = {level(rec, end - 0.9, end - 0.7), level(rec, end - 0.6, end - 0.4),
                              level(rec, end - 0.2, end)};
    SCOPED_TRACE(::testing::Message()
                 << "sound from " << start << " s to " << end << " s, rising " << rising[0] << " "
                 << rising[1] << " " << rising[2] << ", middle " << middle << ", falling "
                 << falling[0] << " " << falling[1] << " " << falling[2]);
    EXPECT_LT(rising[0], rising[1]);
    EXPECT_LT(rising[1], rising[2]);
    EXPECT_LT(rising[0], 0.5 * full_level);
    EXPECT_NEAR(middle, full_level, 0.1 * full_level);
    EXPECT_GT(falling[0], falling[1]);
    EXPECT_GT(falling[1], falling[2]);
    EXPECT_LT(falling[2], 0.7 * full_level);
    EXPECT_NEAR(end - start, 4.0, 0.5);
}

TEST_F(DecoderPlayback, PauseSilencesTheOutputAndResumeFadesInAgain) {
    queue_tone(4.0, "Tone");
    set_fades(500ms, 500ms, 0s);
    send(decoder_cmd::Activate{});
    expect_event("SongStarted(Tone)");
    expect_event("Sounding");
    const double activated = sink.seconds_since_start();
    sink.wait_until_recorded(activated + 1.5);

    send(decoder_cmd::Pause{});
    const double paused = sink.seconds_since_start();
    // The writer drains for a little over a second after a pause, then sleeps until woken.
    sink.wait_until_recorded(paused + 1.4);
    wake_writer();
    send(decoder_cmd::Play{});
    const double resumed = sink.seconds_since_start();
    // With no crossfade the song asks for the next one only as it ends.
    expect_event("StartCrossfade");
    expect_event("SongEnded(Tone)");
    sink.wait_until_recorded(sink.seconds_since_start() + 0.3);

    const auto rec = sink.recording();
    const double before = level(rec, paused - 0.4, paused - 0.1);
    const double during = level(rec, paused + 0.6, resumed);
    const double again = onset(rec, resumed);
    const double rising[] = {level(rec, again, again + 0.1), level(rec, again + 0.3, again + 0.4)};
    const double after = level(rec, again + 0.7, again + 1.1);
    SCOPED_TRACE(::testing::Message()
                 << "paused at " << paused << " s, resumed at " << resumed << " s, before "
                 << before << ", during " << during << ", rising " << rising[0] << " " << rising[1]
                 << ", after " << after);
    EXPECT_NEAR(before, full_level, 0.1 * full_level);
    EXPECT_LT(during, silence);
    EXPECT_LT(rising[0], rising[1]);
    EXPECT_LT(rising[0], 0.6 * full_level);
    EXPECT_NEAR(after, full_level, 0.1 * full_level);
}

}  // namespace
}  // namespace vellplayer::player_backend::testing
