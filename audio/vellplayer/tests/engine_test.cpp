// The whole engine (controller, queue handler, three decoders, writer) driven through its handle
// while it plays generated tone songs into the paced sink: what is heard when, and what the
// handle's reads say meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <common/panic.hpp>

#include "engine_test_support.hpp"
#include "player_backend/engine_timings.hpp"

namespace vellplayer {
namespace {

using namespace std::chrono_literals;
using errors::PlayerError;
using testing::envelope;
using testing::eventually;
using testing::full_level;
using testing::heard;
using testing::latency;
using testing::tone_level;

auto is(const std::string& expected) {
    return [expected](const std::string& got) { return got == expected; };
}

using EngineRun = testing::EngineTest;

// Start-up: the writer, then the decoders from the last to the first; the controller waits for
// the writer and the decoders in index order and confirms once the volumes are on their way.
TEST_F(EngineRun, StartUpOrderAndVolumes) {
    const auto records = log_->records();
    std::vector<std::string> order;
    for (const auto& r : records) {
        if (r.target == "vellplayer::player_backend::controller" ||
            r.target == "vellplayer::player") {
            order.push_back(r.message);
        }
    }
    const auto at = [&](const std::string& message) {
        return std::find(order.begin(), order.end(), message) - order.begin();
    };
    const std::string sequence[] = {
        "Creating message channels in player initialization",
        "Player is spawning controller and queue handler threads",
        "Beginning controller initialization",
        "Spawning writer",
        "Spawning decoder 2 in controller",
        "Spawning decoder 1 in controller",
        "Spawning decoder 0 in controller",
        "Writer confirmed running by controller",
        "Decoder 0 confirmed running by controller",
        "Decoder 1 confirmed running by controller",
        "Decoder 2 confirmed running by controller",
        "Player finished startup process",
    };
    for (std::size_t k = 0; k + 1 < std::size(sequence); ++k) {
        SCOPED_TRACE(sequence[k]);
        EXPECT_LT(at(sequence[k]), at(sequence[k + 1]));
    }
    EXPECT_LT(at(sequence[std::size(sequence) - 1]), static_cast<long>(order.size()));
    EXPECT_TRUE(eventually([&] { return player_->get_volume(); },
                           [](auto v) { return v && *v == player_backend::initial_volume; }));
    EXPECT_TRUE(
        eventually([&] { return player_->get_ducking_volume(); },
                   [](auto v) { return v && *v == player_backend::initial_ducking_volume; }));
    EXPECT_EQ(reads(), "-/-");
}

// Three songs one after another: each crossfade overlaps the two songs, the reads follow the
// mirror's rules (the song fading out stays current, the song fading in is never the next), and
// the engine ends idle with the writer asleep and the output silent.
TEST_F(EngineRun, SongsPlayInOrderWithCrossfadesAndEndIdle) {
    set_fades(1s, 1s, 1s);
    ASSERT_TRUE(player_->push_song(song("A", 4.0, 440.0)));
    ASSERT_TRUE(player_->push_song(song("B", 4.0, 660.0)));
    ASSERT_TRUE(player_->push_song(song("C", 4.0, 880.0)));

    ASSERT_TRUE(wait_log("Decoder 0 started playing song: A"));
    EXPECT_TRUE(reads_become("A/B", 5s));
    ASSERT_TRUE(wait_log("Decoder 1 started playing song: B"));
    EXPECT_TRUE(reads_become("A/C", 5s));
    ASSERT_TRUE(wait_log("Decoder 0 ended playing song: A"));
    EXPECT_TRUE(reads_become("B/C", 5s));
    ASSERT_TRUE(wait_log("Decoder 0 started playing song: C"));
    EXPECT_TRUE(reads_become("B/-", 5s));
    ASSERT_TRUE(wait_log("Decoder 1 ended playing song: B"));
    EXPECT_TRUE(reads_become("C/-", 5s));
    ASSERT_TRUE(wait_log("Player has no songs in queue - entering idle state"));
    ASSERT_TRUE(wait_log("Decoder 0 ended playing song: C"));
    EXPECT_TRUE(reads_become("-/-", 5s));
    ASSERT_TRUE(wait_log("Setting writer to asleep after drain"));
    const double asleep = now();
    play_for(0.5);

    // Overlaps are lengths of sound: judged in what the engine wrote, where a card that starved
    // stretches nothing.
    const auto played = recording();
    const auto rec = played.written();
    const auto a = envelope(rec, 440.0), b = envelope(rec, 660.0), c = envelope(rec, 880.0);
    const auto a_on = a.first_above(heard), b_on = b.first_above(heard),
               c_on = c.first_above(heard);
    const auto a_off = a.last_above(heard), b_off = b.last_above(heard),
               c_off = c.last_above(heard);
    ASSERT_TRUE(a_on && b_on && c_on && a_off && b_off && c_off);
    EXPECT_LT(*a_on, *b_on);
    EXPECT_LT(*b_on, *c_on);
    // Each crossfade overlaps the two songs for up to its length. The decoders time a song on
    // the clock while running up to ten frames ahead of the sound, so a song's file ends (and
    // the overlap with it) up to about 0.3 s before its fade-out is through.
    for (const double overlap : {*a_off - *b_on, *b_off - *c_on}) {
        EXPECT_GT(overlap, 0.3);
        EXPECT_LT(overlap, 1.3);
    }
    // Between the crossfades one song plays alone at full level.
    EXPECT_GT(tone_level(rec, 660.0, *a_off + 0.2, *a_off + 0.6), 0.7 * full_level);
    EXPECT_LT(tone_level(rec, 440.0, *a_off + 0.2, *a_off + 0.6), heard);
    // Silence after the last song, through the drain and after the writer fell asleep.
    EXPECT_LT(test_support::rms(rec.between(*c_off + 0.1, played.written_seconds_at(asleep + 0.5))),
              50.0);
    EXPECT_EQ(log_->count("Setting writer to asleep after drain"), 1u);
}

// Without a crossfade each song still leads on to the next: the next one starts as the last ends
// (and ends with the writer asleep after the queue ran out).
TEST_F(EngineRun, SongsFollowEachOtherWithoutACrossfade) {
    set_fades(1s, 1s, 0s);
    ASSERT_TRUE(player_->push_song(song("A", 3.0, 440.0)));
    ASSERT_TRUE(player_->push_song(song("B", 3.0, 660.0)));
    ASSERT_TRUE(wait_log("Decoder 1 started playing song: B"));
    EXPECT_TRUE(reads_become("B/-", 5s));
    ASSERT_TRUE(wait_log("Player has no songs in queue - entering idle state"));
    ASSERT_TRUE(wait_log("Setting writer to asleep after drain"));

    const auto rec = recording().written();
    const auto a = envelope(rec, 440.0), b = envelope(rec, 660.0);
    const auto a_off = a.last_above(heard), b_on = b.first_above(heard),
               b_off = b.last_above(heard);
    ASSERT_TRUE(a_off && b_on && b_off);
    // How soon the next song's decoder has its first block is the build's pace.
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*b_on - *a_off, 0.5);
    }
    EXPECT_GT(*b_off - *b_on, 2.0);
    EXPECT_GT(tone_level(rec, 660.0, *b_on + 1.0, *b_on + 1.5), 0.7 * full_level);
}

// A skip fades the current song out from the command and starts the next one at once; previous
// brings the last song back; the reads name the new song at once.
TEST_F(EngineRun, SkipAndPreviousChangeTheSong) {
    set_fades(1s, 1s, 1s);
    ASSERT_TRUE(player_->push_song(song("A", 5.0, 440.0)));
    ASSERT_TRUE(player_->push_song(song("B", 5.0, 660.0)));
    ASSERT_TRUE(player_->push_song(song("C", 5.0, 880.0)));
    ASSERT_TRUE(wait_log("Decoder 0 started playing song: A"));
    play_for(1.0 + latency);

    const double skip = now();
    ASSERT_TRUE(player_->skip_song());
    EXPECT_TRUE(reads_become("B/C", 5s));
    ASSERT_TRUE(wait_log("Decoder 1 started playing song: B"));
    ASSERT_TRUE(wait_log("Decoder 0 ended playing song: A"));
    play_for(0.7);

    const double previous = now();
    ASSERT_TRUE(player_->previous_song());
    EXPECT_TRUE(reads_become("A/B", 5s));
    ASSERT_TRUE(wait_log("Decoder 1 ended playing song: B"));
    play_for(0.8);
    EXPECT_TRUE(reads_become("A/B", 5s));

    const auto rec = recording();
    // B follows the skip, in the sound written after it.
    const auto b_on =
        envelope(rec.written(), 660.0).first_above(heard, rec.written_seconds_at(skip));
    EXPECT_TRUE(b_on.has_value()) << "B is not heard after the skip";
    // When each command shows is for a build that keeps real time, later by as much as the card
    // starved since the command.
    if (!test_support::build_keeps_real_time) return;
    const auto late = [&](double from, double to) { return rec.starved_seconds(from, to); };
    EXPECT_GT(tone_level(rec, 440.0, skip - 0.4, skip), 0.7 * full_level);
    // A is gone within its one-second fade-out; unskipped it would play at full level for
    // another second and a half.
    const double a_gone = skip + 1.0 + latency + late(skip, skip + 1.3 + latency);
    EXPECT_LT(tone_level(rec, 440.0, a_gone, a_gone + 0.3), heard);
    EXPECT_GT(tone_level(rec, 660.0, skip + latency, skip + 1.0 + latency), heard);
    // B fades out from the previous-song command and A comes back.
    const double swapped = previous + 1.0 + latency + late(previous, previous + 1.3 + latency);
    EXPECT_LT(tone_level(rec, 660.0, swapped, swapped + 0.3), heard);
    EXPECT_GT(tone_level(rec, 440.0, swapped, swapped + 0.3), heard);
}

// Pause silences the output within the writer's drain; resume fades the song in again; restart
// starts it over (with its fade-in).
TEST_F(EngineRun, PauseResumeAndRestart) {
    set_fades(1s, 1s, 1s);
    // Long enough that the restart comes well before the last second (the crossfade point) of
    // what is left after the pause: the decoder's blocks queued ahead of the card count as played.
    ASSERT_TRUE(player_->push_song(song("A", 6.0, 440.0)));
    ASSERT_TRUE(wait_log("Decoder 0 started playing song: A"));
    play_for(1.0 + latency);

    const double pause = now();
    ASSERT_TRUE(player_->pause());
    ASSERT_TRUE(wait_log("Setting writer to asleep after drain"));
    play_for(0.3);
    const double play = now();
    ASSERT_TRUE(player_->play());
    play_for(1.5 + latency);
    const double restart = now();
    ASSERT_TRUE(player_->restart_song());
    play_for(1.5 + latency);

    const auto rec = recording();
    const auto late = [&](double from, double to) { return rec.starved_seconds(from, to); };
    if (test_support::build_keeps_real_time) {
        EXPECT_GT(tone_level(rec, 440.0, pause - 0.4, pause), 0.7 * full_level);
        EXPECT_LT(test_support::rms(rec.between(pause + latency + late(pause, play), play)), 50.0);
    }
    // The fade-in after the resume: low at first, full a second later (seconds of sound written
    // from where the song is back).
    const auto written = rec.written();
    const auto back = envelope(written, 440.0).first_above(heard, rec.written_seconds_at(play));
    ASSERT_TRUE(back.has_value());
    if (test_support::build_keeps_real_time) {
        const auto heard_back = envelope(rec, 440.0).first_above(heard, play);
        ASSERT_TRUE(heard_back.has_value());
        EXPECT_LT(*heard_back, play + latency + late(play, *heard_back));
    }
    EXPECT_LT(tone_level(written, 440.0, *back, *back + 0.2), 0.5 * full_level);
    EXPECT_GT(tone_level(written, 440.0, *back + 1.1, *back + 1.4), 0.7 * full_level);
    if (!test_support::build_keeps_real_time) return;
    // The restart drops the level to the start of the fade-in, which then rises again.
    EXPECT_GT(tone_level(rec, 440.0, restart - 0.3, restart), 0.7 * full_level);
    double lowest = full_level;
    for (double t = restart; t < restart + latency + 0.2; t += 0.05) {
        lowest = std::min(lowest, tone_level(rec, 440.0, t, t + 0.1));
    }
    EXPECT_LT(lowest, 0.3 * full_level);
    EXPECT_GT(tone_level(rec, 440.0, restart + 1.2 + latency, restart + 1.5 + latency),
              0.7 * full_level);
}

class EngineDuck : public EngineRun {
protected:
    // `volume_first`: a SetVolume (to the same level) while the song plays, whose answers have all
    // come in, before the message is asked for; they must not count towards the message's duck.
    void message_over_ducked_music(bool volume_first) {
        set_fades(0s, 0s, 1s);
        ASSERT_TRUE(player_->push_song(song("A", 10.0, 440.0)));
        ASSERT_TRUE(player_->push_song(song("B", 3.0, 660.0)));
        const auto message = song("M", 0.5, 1320.0);
        ASSERT_TRUE(wait_log("Decoder 0 started playing song: A"));
        play_for(0.3 + latency);
        if (volume_first) {
            ASSERT_TRUE(player_->set_volume(1.0f));
            play_for(2.4);
        }
        const double command = now();
        ASSERT_TRUE(player_->play_msg(message));
        ASSERT_TRUE(wait_log("Decoder 2 started playing song: M"));
        ASSERT_TRUE(wait_log("Decoder 0 received song ended message from decoder 2"));
        play_for(0.1);
        EXPECT_EQ(reads(), "A/B");
        ASSERT_TRUE(wait_log("Decoder 0 ended playing song: A"));
        play_for(latency);

        const auto rec = recording();
        const auto written = rec.written();
        const double before = tone_level(written, 440.0, rec.written_seconds_at(command) - 0.3,
                                         rec.written_seconds_at(command));
        EXPECT_GT(before, 0.7 * full_level);
        // Over the message, in the sound written: the music at 0.2 of its level.
        const auto m = envelope(written, 1320.0, 0.05);
        const auto m_on = m.first_above(heard), m_off = m.last_above(heard);
        ASSERT_TRUE(m_on && m_off);
        EXPECT_NEAR(tone_level(written, 440.0, *m_on + 0.1, *m_off - 0.1) / before, 0.2, 0.06);
        EXPECT_GT(tone_level(written, 1320.0, *m_on + 0.1, *m_off - 0.1), 0.7 * full_level);
        // The duck's ramp and the return take two seconds of the clock: for a build that keeps
        // real time, later by as much as the card starved.
        if (!test_support::build_keeps_real_time) return;
        const auto late = [&](double from, double to) { return rec.starved_seconds(from, to); };
        const auto played = envelope(rec, 1320.0, 0.05);
        const auto heard_on = played.first_above(heard), heard_off = played.last_above(heard);
        ASSERT_TRUE(heard_on && heard_off);
        // The music is down at 0.2 of its level after the two-second ramp; the message starts
        // then and plays over it.
        const double ramp = player_backend::ramp_length_seconds;
        const double down = command + ramp + latency +
                            late(command, command + ramp + 0.2 + latency);
        EXPECT_NEAR(tone_level(rec, 440.0, down, down + 0.2) / before, 0.2, 0.06);
        EXPECT_GT(*heard_on, command + ramp);
        EXPECT_LT(*heard_on, command + ramp + latency + 0.3 + late(command, *heard_on));
        // Two seconds after the message the music is back at the master volume.
        const double up = *heard_off + 2.3 + late(*heard_off, *heard_off + 2.6);
        EXPECT_NEAR(tone_level(rec, 440.0, up, up + 0.3) / before, 1.0, 0.1);
    }
};

// A message is heard once, over the music lowered to the ducking volume (a two-second ramp), and
// the music ramps back to the master volume after it. The message never came from the queue, so the
// reads go on naming the queue's songs.
TEST_F(EngineDuck, MessagePlaysOverDuckedMusic) { message_over_ducked_music(false); }

// The answers to an earlier volume change are not the duck's: the message still waits until the
// music is down.
TEST_F(EngineDuck, MessageAfterAVolumeChangeWaitsForTheDuck) { message_over_ducked_music(true); }

// A song whose first block takes long to read (a slow card behind a huge tag).
class SlowFirstRead final : public media::Media {
public:
    SlowFirstRead(std::unique_ptr<media::Media> inner, std::chrono::milliseconds stall)
        : inner_(std::move(inner)), stall_(stall) {}
    std::unique_ptr<media::Media> clone_box() const override {
        return std::make_unique<SlowFirstRead>(inner_->clone_box(), stall_);
    }
    std::string debug() const override { return inner_->debug(); }
    const std::string& get_path() const override { return inner_->get_path(); }
    const Duration& get_duration() const override { return inner_->get_duration(); }
    void reset_decoder() override { inner_->reset_decoder(); }
    std::optional<media::Frame> get_next_frame() override {
        if (!stalled_) std::this_thread::sleep_for(stall_);
        stalled_ = true;
        return inner_->get_next_frame();
    }

private:
    std::unique_ptr<media::Media> inner_;
    std::chrono::milliseconds stall_;
    bool stalled_ = false;
};

// A music decoder that has sounded nothing yet does not hold a message back: the message starts
// at once, and the song's sound, when it comes, comes at the ducked level under the message.
TEST_F(EngineRun, LateSongNeitherHoldsAMessageBackNorSoundsOverIt) {
    set_fades(0s, 0s, 0s);
    auto late = song("B", 10.0, 660.0);
    late.media = std::make_unique<SlowFirstRead>(std::move(late.media), 1500ms);
    ASSERT_TRUE(player_->push_song(std::move(late)));
    ASSERT_TRUE(wait_log("Decoder 0 started playing song: B"));
    const double command = now();
    ASSERT_TRUE(player_->play_msg(song("M", 6.0, 1320.0)));
    ASSERT_TRUE(wait_log("Decoder 0 received song ended message from decoder 2"));
    play_for(2.5 + latency);

    const auto played = recording();
    if (test_support::build_keeps_real_time) {
        const auto heard_on = envelope(played, 1320.0, 0.05).first_above(heard);
        ASSERT_TRUE(heard_on);
        EXPECT_LT(*heard_on, command + 1.0 + latency + played.starved_seconds(command, *heard_on));
    }
    // Levels against the message's span, in the sound written (the ramps take the clock's
    // seconds, which a written second of a slow build need not match: judged where it keeps time).
    const auto rec = played.written();
    const auto m = envelope(rec, 1320.0, 0.05), b = envelope(rec, 660.0, 0.05);
    const auto m_on = m.first_above(heard), m_off = m.last_above(heard);
    const auto b_on = b.first_above(heard);
    ASSERT_TRUE(m_on && m_off && b_on);
    SCOPED_TRACE(::testing::Message()
                 << "asked at " << command << " s, message from " << *m_on << " s to " << *m_off
                 << " s of sound, song from " << *b_on << " s");
    // The song came while the message played, at the ducking volume (measured well before the
    // message's end, where the music already ramps back up), and is back up after it.
    ASSERT_LT(*b_on + 1.2, *m_off - 0.6);
    EXPECT_NEAR(tone_level(rec, 660.0, *b_on + 0.2, *b_on + 1.2) / full_level, 0.2, 0.06);
    if (test_support::build_keeps_real_time) {
        EXPECT_NEAR(tone_level(rec, 660.0, *m_off + 2.3, *m_off + 2.5) / full_level, 1.0, 0.1);
    }
}

// Two messages asked for back to back are both heard, once each and in the order asked, over the
// lowered music; the music comes back only after the last.
TEST_F(EngineRun, MessagesAskedBackToBackPlayInOrderOverTheDuckedMusic) {
    set_fades(0s, 0s, 0s);
    ASSERT_TRUE(player_->push_song(song("A", 8.0, 440.0)));
    const auto first = song("M1", 0.5, 1320.0);
    const auto second = song("M2", 0.5, 1760.0);
    ASSERT_TRUE(wait_log("Decoder 0 started playing song: A"));
    play_for(0.5);
    const double before = tone_level(recording(), 440.0, now() - 0.4, now() - 0.1);
    ASSERT_TRUE(player_->play_msg(first));
    ASSERT_TRUE(player_->play_msg(second));
    ASSERT_TRUE(wait_log("Decoder 2 started playing song: M2"));
    ASSERT_TRUE(eventually(
        [&] { return log_->count("Decoder 0 received song ended message from decoder 2"); },
        [](std::size_t n) { return n == 2; }, 5s));
    play_for(2.8 + latency);

    EXPECT_EQ(log_->count("Sending message to decoder to play: M1"), 1u);
    EXPECT_EQ(log_->count("Sending message to decoder to play: M2"), 1u);
    // Lengths of sound, in what the engine wrote.
    const auto rec = recording().written();
    const auto m1 = envelope(rec, 1320.0, 0.05), m2 = envelope(rec, 1760.0, 0.05);
    const auto m1_on = m1.first_above(heard), m1_off = m1.last_above(heard);
    const auto m2_on = m2.first_above(heard), m2_off = m2.last_above(heard);
    ASSERT_TRUE(m1_on && m1_off && m2_on && m2_off);
    EXPECT_LE(*m1_off, *m2_on + 0.05);
    // Each once: half a second of sound, not more.
    EXPECT_LT(*m1_off - *m1_on, 0.8);
    EXPECT_LT(*m2_off - *m2_on, 0.8);
    // The music stays lowered from the first message to the end of the second, then comes back.
    EXPECT_LT(tone_level(rec, 440.0, *m1_on + 0.1, *m2_off - 0.1) / before, 0.3);
    // The return ramp takes two seconds of the clock: judged where the build keeps real time.
    if (test_support::build_keeps_real_time) {
        EXPECT_NEAR(tone_level(rec, 440.0, *m2_off + 2.3, *m2_off + 2.6) / before, 1.0, 0.1);
    }
}

// A song whose decoding fails hard on its first frame.
class FailingMedia final : public media::Media {
public:
    std::unique_ptr<media::Media> clone_box() const override {
        return std::make_unique<FailingMedia>();
    }
    std::string debug() const override { return "FailingMedia"; }
    const std::string& get_path() const override { return path_; }
    const Duration& get_duration() const override { return duration_; }
    void reset_decoder() override {}
    std::optional<media::Frame> get_next_frame() override { common::panic("test media fails"); }

private:
    std::string path_ = "failing.mp3";
    Duration duration_ = 3s;
};

// A decoder thread that ends stops the whole engine: later commands find the controller gone,
// while the reads go on answering from the mirror.
TEST_F(EngineRun, DecoderThreadEndStopsTheEngine) {
    ASSERT_TRUE(player_->push_song(media::MediaCore(std::make_unique<FailingMedia>(),
                                                    media::MediaType::Song, "F", {}, 44100, 2)));
    ASSERT_TRUE(wait_log("Decoder 0 to controller message channel closed"));
    ASSERT_TRUE(wait_log("Controller loop exited"));
    const auto skip = [&] {
        auto result = player_->skip_song();
        return result ? std::string("queued") : result.error().debug();
    };
    EXPECT_TRUE(eventually(skip, is("ControllerDisconnected(Skip)")));
    EXPECT_TRUE(reads_become("F/-", 5s));
    EXPECT_EQ(player_->get_volume(), 1.0f);
}

// Without a sound device the controller ends while it builds the writer, before any handshake:
// the handle is never made.
TEST(EngineStartUp, NoHandleWithoutASoundDevice) {
    auto log = test_support::CaptureLogger::install();
    auto config = test_support::ScopedAlsaConfig::missing_default();
    EXPECT_FALSE(VellPlayer::create().has_value());
    EXPECT_EQ(log->count("Failed to open alsa device"), 1u);
    EXPECT_EQ(log->count("Player failed to receive message from controller"), 1u);
    EXPECT_EQ(log->count("Controller loop exited"), 0u);
    EXPECT_TRUE(testing::wait_for_engine_threads_to_end());
}

}  // namespace
}  // namespace vellplayer
