// Everyday sequences of commands on the whole engine, playing generated tone songs into the paced
// sink: one row per sequence, each judged by what is heard (tone levels in the recording) and by
// what the handle's reads say.
//
// A row is a name and a function that drives the engine through the row's context (the fixture's
// helpers) and checks the outcome. Add a row by writing its function and listing it in `rows`.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine_test_support.hpp"

namespace vellplayer {
namespace {

using namespace std::chrono_literals;
using errors::PlayerError;
using testing::envelope;
using testing::eventually;
using testing::full_level;
using testing::heard;
using testing::heard_span;
using testing::HeardSpan;
using testing::latency;
using testing::tone_level;

constexpr double tone_a = 440.0, tone_b = 660.0, tone_c = 880.0, tone_m = 1320.0;

// A tone's level from `a` to `b` seconds after `on` (a time of the recording) in the sound the
// engine wrote: a card that starved in between leaves no silence in it.
double level_after(const test_support::Recording& rec, double frequency, double on, double a,
                   double b) {
    const double at = rec.written_seconds_at(on);
    return tone_level(rec.written(), frequency, at + a, at + b);
}

// A tone's level in the sound the engine wrote between two times of the recording.
double written_level(const test_support::Recording& rec, double frequency, double from, double to) {
    return tone_level(rec.written(), frequency, rec.written_seconds_at(from),
                      rec.written_seconds_at(to));
}

const std::vector<std::string> holds{};

// The row's view of the engine under test.
class Scenario : public testing::EngineTest {
public:
    using EngineTest::now;
    using EngineTest::play_for;
    using EngineTest::reads;
    using EngineTest::reads_become;
    using EngineTest::recording;
    using EngineTest::set_fades;
    using EngineTest::song;
    using EngineTest::tone_falls_short_once_played;
    using EngineTest::wait_log;

    VellPlayer& player() { return *player_; }
    test_support::CaptureLogger& log() { return *log_; }
    test_support::PacedSink& sink() { return *sink_; }

    // Offers a command until the controller takes it: a burst of commands may find the command
    // channel full for a moment, never for good.
    template <typename Command>
    bool offer(Command command, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto sent = command();
            if (sent) return true;
            if (sent.error().kind != PlayerError::Kind::MessageBufferFull ||
                std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Waits until the message decoder has reported the end of its message.
    bool wait_message_end() {
        return eventually(
            [&] {
                return log_->count("Decoder 0 received song ended message from decoder 2") +
                       log_->count("Decoder 1 received song ended message from decoder 2");
            },
            [](std::size_t n) { return n > 0; }, 10s);
    }

    // Waits until the queue has run out and the writer, after its drain, sleeps.
    void wait_until_idle_and_asleep() {
        ASSERT_TRUE(wait_log("Player has no songs in queue - entering idle state", 20s));
        ASSERT_TRUE(reads_become("-/-", 20s));
        ASSERT_TRUE(wait_log("Setting writer to asleep after drain", 20s));
    }
};

struct Row {
    const char* name;
    std::function<void(Scenario&)> run;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Songs shorter than two fade lengths: each next song's crossfade point comes while the other
// music decoder still fades out the song before. All play, in order, each once.
void short_songs_all_play_in_order(Scenario& s) {
    s.set_fades(2s, 2s, 2s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 3.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 3.0, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 3.0, tone_c)));
    // C is the current song once B has faded out, and nothing waits any more.
    EXPECT_TRUE(s.reads_become("C/-", 15s));
    s.wait_until_idle_and_asleep();

    // Lengths of sound: a card that starved would stretch them on the wall clock.
    const auto rec = s.recording().written();
    const auto a = heard_span(rec, tone_a), b = heard_span(rec, tone_b),
               c = heard_span(rec, tone_c);
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a->on, b->on);
    EXPECT_LT(b->on, c->on);
    EXPECT_LT(a->off, c->off);
    // Each one plays through its own length (with its fades), once.
    for (const HeardSpan& song : {*a, *b, *c}) {
        EXPECT_GT(song.length(), 2.0);
        EXPECT_LT(song.length(), 3.5);
    }
    EXPECT_EQ(s.log().count("Decoder 0 tried to activate while already active") +
                  s.log().count("Decoder 1 tried to activate while already active"),
              0u);
}

// A song shorter than the crossfade ends before the song it followed has faded out: the next
// song then starts on the decoder it leaves free, and the reads settle on it.
void song_shorter_than_the_crossfade_plays(Scenario& s) {
    s.set_fades(2s, 2s, 2s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 4.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 1.5, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 4.0, tone_c)));
    EXPECT_TRUE(s.reads_become("C/-", 15s));
    s.wait_until_idle_and_asleep();

    const auto rec = s.recording().written();
    const auto a = heard_span(rec, tone_a), b = heard_span(rec, tone_b),
               c = heard_span(rec, tone_c);
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a->on, b->on);
    EXPECT_LT(b->on, c->on);
    EXPECT_GT(tone_level(rec, tone_b, b->on + 0.3, b->on + 1.0), 0.2 * full_level);
    EXPECT_GT(c->length(), 3.0);
}

// The player has run out of songs and the writer sleeps: a message is heard at once, and a song
// pushed after it plays at full volume (not ducked).
void message_on_idle_player_is_heard(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    const auto message = s.song("M", 1.0, tone_m);
    ASSERT_TRUE(s.player().push_song(s.song("A", 1.0, tone_a)));
    s.wait_until_idle_and_asleep();

    const double command = s.now();
    ASSERT_TRUE(s.player().play_msg(message));
    ASSERT_TRUE(s.wait_message_end());
    s.play_for(0.3);
    const double push = s.now();
    ASSERT_TRUE(s.player().push_song(s.song("B", 2.0, tone_b)));
    EXPECT_TRUE(s.reads_become("B/-"));
    s.play_for(1.5 + latency);

    const auto rec = s.recording();
    const auto m_on = envelope(rec, tone_m, 0.05).first_above(heard, command);
    ASSERT_TRUE(m_on.has_value());
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*m_on, command + latency + rec.starved_seconds(command, *m_on));
    }
    EXPECT_GT(level_after(rec, tone_m, *m_on, 0.1, 0.8), 0.7 * full_level);
    EXPECT_EQ(
        s.tone_falls_short_once_played(tone_b, 0.7 * full_level, push, push + latency + 0.2, 1.0),
        holds);
    EXPECT_LT(tone_level(rec, tone_m, push + rec.starved_seconds(command, push), push + 2.0),
              heard);
}

// A message asked for in the last moments of the last song: the music stops before its duck has
// ended, and the message is still heard as soon as the music is gone.
void message_as_the_last_song_ends_is_heard(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    const auto message = s.song("M", 1.0, tone_m);
    ASSERT_TRUE(s.player().push_song(s.song("A", 2.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.2);
    ASSERT_TRUE(s.player().play_msg(message));
    ASSERT_TRUE(s.wait_log("Player has no songs in queue - entering idle state"));
    ASSERT_TRUE(s.wait_message_end());
    s.play_for(latency);

    const auto rec = s.recording();
    const auto a_off = envelope(rec, tone_a, 0.05).last_above(heard);
    const auto m_on = envelope(rec, tone_m, 0.05).first_above(heard);
    ASSERT_TRUE(a_off && m_on);
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*m_on, *a_off + 0.5 + rec.starved_seconds(*a_off, *m_on));
    }
    EXPECT_GT(level_after(rec, tone_m, *m_on, 0.1, 0.8), 0.7 * full_level);
}

// While paused, a message is heard at once over the silent music; after it the music resumes at
// the master volume.
void message_while_paused_is_heard(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    const auto message = s.song("M", 1.0, tone_m);
    ASSERT_TRUE(s.player().push_song(s.song("A", 8.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.0);
    ASSERT_TRUE(s.player().pause());
    ASSERT_TRUE(s.wait_log("Setting writer to asleep after drain"));

    const double command = s.now();
    ASSERT_TRUE(s.player().play_msg(message));
    ASSERT_TRUE(s.wait_message_end());
    s.play_for(0.3);
    const double play = s.now();
    ASSERT_TRUE(s.player().play());
    s.play_for(1.5 + latency);
    EXPECT_EQ(s.reads(), "A/-");

    const auto rec = s.recording();
    const auto m_on = envelope(rec, tone_m, 0.05).first_above(heard, command);
    ASSERT_TRUE(m_on.has_value());
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*m_on, command + latency + rec.starved_seconds(command, *m_on));
    }
    EXPECT_GT(level_after(rec, tone_m, *m_on, 0.1, 0.8), 0.7 * full_level);
    EXPECT_LT(tone_level(rec, tone_a, command, play), heard);
    EXPECT_EQ(
        s.tone_falls_short_once_played(tone_a, 0.7 * full_level, play, play + latency + 0.2, 1.0),
        holds);
}

// A message started while idle, then a burst of further messages and a long one of volume
// changes: the controller takes them all and a song pushed afterwards plays.
void command_burst_never_blocks_the_controller(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    const auto message = s.song("M", 2.0, tone_m);
    ASSERT_TRUE(s.player().push_song(s.song("A", 1.0, tone_a)));
    s.wait_until_idle_and_asleep();

    const double command = s.now();
    ASSERT_TRUE(s.player().play_msg(message));
    ASSERT_TRUE(s.wait_log("Decoder 2 started playing song: M"));
    for (int k = 0; k < 11; ++k) {
        ASSERT_TRUE(s.offer([&] { return s.player().play_msg(message); }));
    }
    // Every idle music decoder confirms each volume at once: a long burst fills the controller's
    // channels both ways.
    for (int k = 0; k < 2000; ++k) {
        ASSERT_TRUE(s.offer([&] { return s.player().set_volume(k % 2 == 0 ? 0.9f : 1.0f); }));
    }
    const double push = s.now();
    ASSERT_TRUE(s.offer([&] { return s.player().push_song(s.song("B", 3.0, tone_b)); }));
    EXPECT_TRUE(s.reads_become("B/-"));
    s.play_for(2.0 + latency);

    const auto rec = s.recording();
    const auto m_on = envelope(rec, tone_m, 0.05).first_above(heard, command);
    ASSERT_TRUE(m_on.has_value());
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*m_on, command + latency + rec.starved_seconds(command, *m_on));
    }
    EXPECT_GT(level_after(rec, tone_m, *m_on, 0.1, 1.5), 0.7 * full_level);
    const auto b_on = envelope(rec, tone_b).first_above(heard, push);
    ASSERT_TRUE(b_on.has_value());
    // B may wait for the message's duck to end, never for good.
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*b_on, push + 3.0 + rec.starved_seconds(push, *b_on));
    }
    EXPECT_GT(level_after(rec, tone_b, *b_on, 0.5, 1.0), heard);
}

// A pause while a message plays silences the music only: the message goes on to its end, and a
// burst of volume changes while paused never blocks the controller, so play resumes the music.
void pause_during_message_keeps_the_message(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    const auto message = s.song("M", 2.0, tone_m);
    ASSERT_TRUE(s.player().push_song(s.song("A", 10.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(0.5);
    ASSERT_TRUE(s.player().play_msg(message));
    ASSERT_TRUE(s.wait_log("Decoder 2 started playing song: M"));
    s.play_for(0.3);
    const double pause = s.now();
    ASSERT_TRUE(s.player().pause());
    for (int k = 0; k < 11; ++k) {
        ASSERT_TRUE(s.offer([&] { return s.player().set_volume(1.0f); }));
    }
    ASSERT_TRUE(s.wait_message_end());
    s.play_for(0.5);
    const double play = s.now();
    ASSERT_TRUE(s.player().play());
    s.play_for(1.0 + latency);
    EXPECT_EQ(s.reads(), "A/-");

    const auto rec = s.recording();
    const auto m = heard_span(rec, tone_m, 0.05);
    ASSERT_TRUE(m);
    EXPECT_GT(m->length(), 1.8);
    EXPECT_GT(written_level(rec, tone_m, pause + latency, m->off - 0.1), 0.7 * full_level);
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(tone_level(rec, tone_a, pause + latency + rec.starved_seconds(pause, play), play),
                  heard);
    }
    EXPECT_EQ(
        s.tone_falls_short_once_played(tone_a, 0.7 * full_level, play, play + latency + 0.2, 0.6),
        holds);
}

// A song pushed while the last one fades out (the queue had run out at its crossfade point) is
// the playing song for every command: pause silences it, and previous-song goes back to the song
// before it.
void song_pushed_during_last_fade_out_is_playing(Scenario& s) {
    s.set_fades(2s, 2s, 2s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 6.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Player has no songs in queue - entering idle state"));
    ASSERT_TRUE(s.player().push_song(s.song("B", 12.0, tone_b)));
    EXPECT_TRUE(s.reads_become("B/-"));
    s.play_for(2.0);

    const double pause = s.now();
    ASSERT_TRUE(s.player().pause());
    s.play_for(1.5 + latency);
    const double play = s.now();
    ASSERT_TRUE(s.player().play());
    s.play_for(2.5 + latency);
    const double previous = s.now();
    ASSERT_TRUE(s.player().previous_song());
    EXPECT_TRUE(s.reads_become("A/B"));
    s.play_for(2.0 + latency + 0.5);
    EXPECT_EQ(s.reads(), "A/B");

    const auto rec = s.recording();
    // When each command shows on the recording is for a build that keeps real time.
    if (test_support::build_keeps_real_time) {
        const auto late = [&](double from, double to) { return rec.starved_seconds(from, to); };
        EXPECT_GT(tone_level(rec, tone_b, pause - 0.5, pause), 0.5 * full_level);
        EXPECT_LT(tone_level(rec, tone_b, pause + latency + 0.2 + late(pause, play), play), heard);
        // Well after its fade-in and before the previous-song command shows, B plays at its
        // level.
        EXPECT_GT(tone_level(rec, tone_b, previous - 0.3, previous + 0.3), 0.5 * full_level);
        const double faded = previous + latency + 2.2 + late(previous, previous + latency + 2.4);
        EXPECT_LT(tone_level(rec, tone_b, faded, faded + 0.2), heard);
    }
    EXPECT_EQ(
        s.tone_falls_short_once_played(tone_a, heard, previous, previous + latency + 2.0, 0.4),
        holds);
}

// After the queue was cleared during a song, a song pushed afterwards is the current song while
// it plays; the cleared song never plays.
void song_pushed_after_clear_is_current(Scenario& s) {
    s.set_fades(1s, 1s, 1s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 3.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 3.0, tone_b)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    ASSERT_TRUE(s.player().clear_queue());
    ASSERT_TRUE(s.player().push_song(s.song("C", 4.0, tone_c)));
    ASSERT_TRUE(s.wait_log("Decoder 1 started playing song: C"));
    EXPECT_TRUE(s.reads_become("C/-"));
    s.play_for(1.0);
    EXPECT_EQ(s.reads(), "C/-");
    s.wait_until_idle_and_asleep();

    const auto rec = s.recording();
    EXPECT_FALSE(heard_span(rec, tone_b).has_value());
    const auto c = heard_span(rec, tone_c);
    ASSERT_TRUE(c);
    EXPECT_GT(c->length(), 3.0);
}

// The sound card is as strict as a kernel PCM: it refuses prepare while it runs and can underrun.
// After a sequence that stops and starts the stream, or after an underrun, the tone sounds at full
// level through the whole second after `from` (plus the latency), without a gap, and the engine
// still answers.
void music_plays_on_and_the_engine_answers(Scenario& s, double from, double frequency,
                                           std::size_t recoveries) {
    s.play_for(latency + 1.2);
    EXPECT_EQ(
        s.tone_falls_short_once_played(frequency, 0.7 * full_level, from, from + latency, 1.0),
        holds);
    const auto records_starting = [&](std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& r : s.log().records()) n += r.message.starts_with(prefix) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(records_starting("Recovering from alsa error when writing in state: "), recoveries);
    EXPECT_EQ(records_starting("Alsa error when writing in state: "), 0u);
    EXPECT_EQ(s.log().count("Controller loop exited"), 0u);
    EXPECT_TRUE(s.player().set_volume(1.0f));
    EXPECT_TRUE(s.player().skip_song());
    EXPECT_TRUE(s.wait_log("Received skip message from player"));
    EXPECT_TRUE(testing::engine_threads_running());
}

// Play shortly after pause, while the pause's drain still writes silence into the running stream.
void play_shortly_after_pause(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 6.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.0 + latency);
    ASSERT_TRUE(s.player().pause());
    ASSERT_TRUE(s.wait_log("Writer starting drain sequence for pause"));
    s.play_for(0.3);
    const double play = s.now();
    ASSERT_TRUE(s.player().play());
    music_plays_on_and_the_engine_answers(s, play, tone_a, 0);
}

// A push while the drain after the queue ran out still writes silence into the running stream.
void push_during_the_drain_after_the_queue_ran_out(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 1.5, tone_a)));
    ASSERT_TRUE(s.wait_log("Player has no songs in queue - entering idle state"));
    ASSERT_TRUE(s.wait_log("Received deactivate message from decoder 0"));
    s.play_for(0.3);
    const double push = s.now();
    ASSERT_TRUE(s.player().push_song(s.song("B", 4.0, tone_b)));
    music_plays_on_and_the_engine_answers(s, push, tone_b, 0);
}

// The card runs dry in the middle of a song: one recovery, and the song plays on.
void underrun_in_the_middle_of_a_song(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 5.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.0 + latency);
    const double underrun = s.now();
    s.sink().force_underrun();
    ASSERT_TRUE(s.sink().wait_for_underrun());
    music_plays_on_and_the_engine_answers(s, underrun, tone_a, 1);
}

// A song whose decoder stalls once, for `stall` seconds, before the block at `at_block` (a slow
// SD card): copies share the stall, so it happens once whichever copy the decoder plays.
class StallingMedia final : public media::Media {
public:
    StallingMedia(std::unique_ptr<media::Media> inner, std::size_t at_block, double stall)
        : inner_(std::move(inner)), shared_(std::make_shared<Shared>(at_block, stall)) {}
    StallingMedia(const StallingMedia& other)
        : inner_(other.inner_->clone_box()), shared_(other.shared_) {}

    std::unique_ptr<media::Media> clone_box() const override {
        return std::make_unique<StallingMedia>(*this);
    }
    std::string debug() const override { return inner_->debug(); }
    const std::string& get_path() const override { return inner_->get_path(); }
    const Duration& get_duration() const override { return inner_->get_duration(); }
    void reset_decoder() override { inner_->reset_decoder(); }
    std::optional<media::Frame> get_next_frame() override {
        if (shared_->blocks.fetch_add(1) == shared_->at_block) {
            shared_->stalling = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(shared_->stall));
            shared_->stalling = false;
        }
        return inner_->get_next_frame();
    }
    // Whether the stall is on now, for the test that gave the item away.
    std::function<bool()> stall_probe() const {
        return [shared = shared_] { return shared->stalling.load(); };
    }

private:
    struct Shared {
        Shared(std::size_t at, double seconds) : at_block(at), stall(seconds) {}
        std::size_t at_block;
        double stall;
        std::atomic<std::size_t> blocks{0};
        std::atomic<bool> stalling{false};
    };
    std::unique_ptr<media::Media> inner_;
    std::shared_ptr<Shared> shared_;
};

// The tone sounds at full level over [from, to) of the recording after the command at
// `command`, tenth by tenth (see tone_falls_short).
void expect_heard(Scenario& s, double frequency, double command, double from, double to) {
    EXPECT_EQ(s.tone_falls_short_once_played(frequency, 0.5 * full_level, command, from, to - from),
              holds);
}

// Skip and Pause back to back, the skip's crossfade request crossing the pause: whichever the
// controller takes first, Play brings the sound back, and every song after plays in order.
void skip_then_pause_back_to_back(Scenario& s) {
    s.set_fades(1s, 2s, 2s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 30.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 4.0, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 4.0, tone_c)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(2.0);
    ASSERT_TRUE(s.player().skip_song());
    ASSERT_TRUE(s.player().pause());
    s.play_for(1.0);
    ASSERT_TRUE(s.player().play());
    EXPECT_TRUE(s.reads_become("C/-", 15s));
    s.wait_until_idle_and_asleep();

    const auto rec = s.recording();
    const auto b_on = envelope(rec, tone_b).first_above(heard);
    const auto c_on = envelope(rec, tone_c).first_above(heard);
    ASSERT_TRUE(b_on && c_on);
    EXPECT_LT(*b_on, *c_on);
    EXPECT_EQ(s.log().count("Controller loop exited"), 0u);
}

// Pause, then Play at once or within a fifth of a second: the music plays on every time.
void pause_then_play_at_once(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 20.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(0.5);
    for (const double gap : {0.0, 0.05, 0.1, 0.2}) {
        SCOPED_TRACE(gap);
        ASSERT_TRUE(s.player().pause());
        s.play_for(gap);
        ASSERT_TRUE(s.player().play());
        const double play = s.now();
        s.play_for(1.0 + latency);
        expect_heard(s, tone_a, play, play + latency, play + latency + 0.8);
    }
}

// Previous-song on the first song, and after a clear: the song fades out and plays again from
// its start, the reads name it all along, and it is not queued again for later.
void previous_with_no_earlier_song_restarts_the_song(Scenario& s) {
    s.set_fades(1s, 1s, 1s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 5.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 3.0, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 3.0, tone_c)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.2);
    const double previous = s.now();
    ASSERT_TRUE(s.player().previous_song());
    EXPECT_EQ(s.reads(), "A/B");
    s.play_for(2.0);
    EXPECT_EQ(s.reads(), "A/B");
    // Cleared while the replay plays: previous-song restarts it once more, and nothing follows.
    ASSERT_TRUE(s.player().clear_queue());
    ASSERT_TRUE(s.player().previous_song());
    EXPECT_TRUE(s.reads_become("A/-"));
    s.wait_until_idle_and_asleep();

    const auto rec = s.recording();
    // No other song started while A faded out, and none after A.
    EXPECT_FALSE(heard_span(rec, tone_b).has_value());
    EXPECT_FALSE(heard_span(rec, tone_c).has_value());
    // A sounded on through both restarts: far longer than its five seconds once.
    const auto a = heard_span(rec, tone_a);
    ASSERT_TRUE(a);
    EXPECT_GT(a->length(), previous + 2.0 + 4.0 - 1.0);
}

// Skips back to back during a skip's fade-out: one song is skipped, and the reads name the song
// that is heard.
void skips_back_to_back_keep_the_reads_on_the_song_heard(Scenario& s) {
    s.set_fades(1s, 3s, 3s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 10.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 10.0, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 10.0, tone_c)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(1.0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(s.player().skip_song());
        s.play_for(0.4);
    }
    s.play_for(3.0 + latency);
    EXPECT_EQ(s.reads(), "B/C");
    const double at = s.now();
    s.play_for(1.0);
    expect_heard(s, tone_b, at, at, at + 0.8);
    EXPECT_LT(tone_level(s.recording(), tone_c, at, at + 0.8), heard);
}

// A decoder stalled for 2.5 s while a message ends (a slow SD card): its blocks are heard as
// soon as they come, and the engine still plays a pushed song and a message afterwards.
void late_block_while_a_message_ends(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    media::MediaCore slow = s.song("A", 8.0, tone_a);
    slow.media = std::make_unique<StallingMedia>(std::move(slow.media), 60, 2.5);
    ASSERT_TRUE(s.player().push_song(std::move(slow)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    // The message plays over the last blocks before the stall and ends during it.
    ASSERT_TRUE(s.player().play_msg(s.song("M", 0.5, tone_m)));
    ASSERT_TRUE(s.wait_message_end());
    ASSERT_TRUE(s.wait_log("Decoder 0 did not send data after 10ms... deactivating"));
    ASSERT_TRUE(s.wait_log("Decoder 0 sent data after its time-out - reactivating", 10s));
    const double back = s.now();
    s.play_for(0.5 + latency);
    EXPECT_EQ(s.tone_falls_short_once_played(tone_a, heard, back, back + latency, 0.4), holds);
    // The music returns to its volume after the message in its own time (the ramp began when
    // the stalled decoder took it).
    s.play_for(2.5);
    expect_heard(s, tone_a, back, back + latency + 2.0, back + latency + 2.8);

    ASSERT_TRUE(s.player().push_song(s.song("B", 2.0, tone_b)));
    ASSERT_TRUE(s.player().play_msg(s.song("N", 0.5, tone_c)));
    EXPECT_TRUE(s.wait_log("Decoder 2 started playing song: N"));
    EXPECT_TRUE(s.reads_become("B/-", 20s));
    EXPECT_EQ(s.log().count("Controller loop exited"), 0u);
}

// A music decoder stops for four seconds in the middle of its song (a slow SD card) and a message
// is asked meanwhile: the message is heard at once, not after the stall and the duck's ramp, and
// the song comes back under it soon after the stall, at the ducked level.
void message_while_the_music_stalls_is_heard_at_once(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    media::MediaCore slow = s.song("A", 12.0, tone_a);
    auto stalling = std::make_unique<StallingMedia>(std::move(slow.media), 60, 4.0);
    const auto stall_on = stalling->stall_probe();
    slow.media = std::move(stalling);
    ASSERT_TRUE(s.player().push_song(std::move(slow)));
    ASSERT_TRUE(eventually(
        stall_on, [](bool on) { return on; }, 10s));
    // The blocks on their way to the writer run out, and the writer stops waiting for them.
    s.play_for(0.5);
    const double command = s.now();
    ASSERT_TRUE(s.player().play_msg(s.song("M", 5.0, tone_m)));
    ASSERT_TRUE(eventually(
        stall_on, [](bool on) { return !on; }, 10s));
    const double back = s.now();
    ASSERT_TRUE(s.wait_message_end());
    s.play_for(latency);

    const auto rec = s.recording();
    const auto m = envelope(rec, tone_m, 0.05);
    const auto m_on = m.first_above(heard, command);
    const auto m_off = m.last_above(heard);
    ASSERT_TRUE(m_on && m_off);
    const auto a = envelope(rec, tone_a);
    const auto a_back = a.first_above(heard, back);
    ASSERT_TRUE(a_back) << "the song never came back after its stall";
    // How soon: only a build that keeps the card's pace can tell, by as much as the card starved.
    if (test_support::build_keeps_real_time) {
        EXPECT_LT(*m_on, command + latency + 1.0 + rec.starved_seconds(command, *m_on));
        EXPECT_LT(*a_back, back + latency + 0.7 + rec.starved_seconds(back, *a_back));
    }
    // Under the message the song is at the ducked level, a fifth of its own, from its first block.
    for (double t = back; t + 0.1 <= *m_off - 0.1; t += 0.1) {
        EXPECT_LT(tone_level(rec, tone_a, t, t + 0.1), 0.35 * full_level) << "at " << t;
    }
}

// Previous-song then Pause two seconds into a song, Play later: one decoder ends the song and the
// other starts it again around the pause (a Deactivate and an Activate that the writer may take
// in one pass); the song is heard again after Play.
void previous_then_pause_then_play(Scenario& s) {
    s.set_fades(1s, 2s, 2s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 12.0, tone_a)));
    ASSERT_TRUE(s.wait_log("Decoder 0 started playing song: A"));
    s.play_for(2.0);
    ASSERT_TRUE(s.player().previous_song());
    ASSERT_TRUE(s.player().pause());
    s.play_for(3.5);
    ASSERT_TRUE(s.player().play());
    const double play = s.now();
    s.play_for(2.5 + latency);
    expect_heard(s, tone_a, play, play + latency + 1.2, play + latency + 2.2);
    EXPECT_EQ(s.reads(), "A/-");
}

// Messages asked for on an idle player, back to back and while one plays: every one is heard,
// once each, in the order asked.
void messages_play_in_the_order_asked(Scenario& s) {
    s.set_fades(0s, 0s, 0s);
    ASSERT_TRUE(s.player().play_msg(s.song("M", 0.6, tone_m)));
    ASSERT_TRUE(s.player().play_msg(s.song("N", 0.6, tone_b)));
    ASSERT_TRUE(s.wait_log("Decoder 2 started playing song: M"));
    ASSERT_TRUE(s.player().play_msg(s.song("O", 0.6, tone_c)));
    ASSERT_TRUE(eventually(
        [&] { return s.log().count("Decoder 0 received song ended message from decoder 2"); },
        [](std::size_t n) { return n == 3; }, 10s));
    s.play_for(latency);

    // Lengths of sound: a card that starved would stretch a message on the wall clock.
    const auto rec = s.recording().written();
    double last_end = 0.0;
    for (const double tone : {tone_m, tone_b, tone_c}) {
        const auto message = heard_span(rec, tone, 0.05);
        ASSERT_TRUE(message) << tone;
        EXPECT_GE(message->on, last_end - 0.1) << tone;
        EXPECT_LT(message->length(), 0.9) << tone;  // once
        last_end = message->off;
    }
    EXPECT_EQ(s.log().count("Decoder 2 tried to play song while already active"), 0u);
}

// The reads over a stretch of playback: what they named, and when (on the recording's clock).
class ReadsLog {
public:
    explicit ReadsLog(Scenario& s)
        : poller_([this, &s] {
              while (!stop_.load()) {
                  const std::string reads = s.reads();
                  const double at = s.now();
                  {
                      std::lock_guard lock(mutex_);
                      samples_.push_back({at, reads.substr(0, reads.find('/'))});
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~ReadsLog() { stop(); }
    void stop() {
        stop_ = true;
        if (poller_.joinable()) poller_.join();
    }
    // The times at which the reads named `title` as the current song.
    std::vector<double> naming(const std::string& title) {
        std::lock_guard lock(mutex_);
        std::vector<double> times;
        for (const auto& [at, current] : samples_) {
            if (current == title) times.push_back(at);
        }
        return times;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<double, std::string>> samples_;
    std::atomic<bool> stop_{false};
    std::thread poller_;
};

// A song shorter than the crossfade asks for the next one while the song before it still fades
// out: the reads name it while it is heard, and the song after it once it has ended, not the
// ended song for as long as the one before it still fades out.
void song_shorter_than_the_crossfade_is_named_while_heard(Scenario& s) {
    s.set_fades(4s, 4s, 4s);
    ASSERT_TRUE(s.player().push_song(s.song("A", 8.0, tone_a)));
    ASSERT_TRUE(s.player().push_song(s.song("B", 2.0, tone_b)));
    ASSERT_TRUE(s.player().push_song(s.song("C", 6.0, tone_c)));
    ReadsLog reads(s);
    EXPECT_TRUE(s.reads_become("C/-", 20s));
    ASSERT_TRUE(s.wait_log("Decoder 0 ended playing song: A", 20s));
    s.play_for(1.0);
    reads.stop();

    const auto rec = s.recording();
    const auto b = heard_span(rec, tone_b);
    ASSERT_TRUE(b);
    const auto named = reads.naming("B");
    EXPECT_FALSE(named.empty()) << "B is heard and never named";
    // When: the reads run ahead of the sound by the blocks on their way to the card, and behind it
    // by as much as the card starved; a build that cannot keep the card's pace starves it for
    // longer than the song lasts.
    if (!test_support::build_keeps_real_time) return;
    EXPECT_TRUE(std::any_of(named.begin(), named.end(),
                            [&](double at) { return at > b->on - latency && at < b->off; }))
        << "B is heard from " << b->on << " s to " << b->off << " s and never named";
    for (const double at : named) {
        EXPECT_LT(at, b->off + 1.0 + rec.starved_seconds(b->off, at))
            << "B's sound ended at " << b->off;
    }
}

const Row rows[] = {
    {"ShortSongsAllPlayInOrder", short_songs_all_play_in_order},
    {"SongShorterThanTheCrossfadePlays", song_shorter_than_the_crossfade_plays},
    {"MessageOnIdlePlayerIsHeard", message_on_idle_player_is_heard},
    {"MessageAsTheLastSongEndsIsHeard", message_as_the_last_song_ends_is_heard},
    {"MessageWhilePausedIsHeard", message_while_paused_is_heard},
    {"CommandBurstNeverBlocksTheController", command_burst_never_blocks_the_controller},
    {"PauseDuringMessageKeepsTheMessage", pause_during_message_keeps_the_message},
    {"SongPushedDuringLastFadeOutIsPlaying", song_pushed_during_last_fade_out_is_playing},
    {"SongPushedAfterClearIsCurrent", song_pushed_after_clear_is_current},
    {"PlayShortlyAfterPause", play_shortly_after_pause},
    {"PushDuringTheDrainAfterTheQueueRanOut", push_during_the_drain_after_the_queue_ran_out},
    {"UnderrunInTheMiddleOfASong", underrun_in_the_middle_of_a_song},
    {"SkipThenPauseBackToBack", skip_then_pause_back_to_back},
    {"PauseThenPlayAtOnce", pause_then_play_at_once},
    {"PreviousWithNoEarlierSongRestartsTheSong", previous_with_no_earlier_song_restarts_the_song},
    {"SkipsBackToBackKeepTheReadsOnTheSongHeard",
     skips_back_to_back_keep_the_reads_on_the_song_heard},
    {"LateBlockWhileAMessageEnds", late_block_while_a_message_ends},
    {"PreviousThenPauseThenPlay", previous_then_pause_then_play},
    {"MessagesPlayInTheOrderAsked", messages_play_in_the_order_asked},
    {"MessageWhileTheMusicStallsIsHeardAtOnce", message_while_the_music_stalls_is_heard_at_once},
    {"SongShorterThanTheCrossfadeIsNamedWhileHeard",
     song_shorter_than_the_crossfade_is_named_while_heard},
};

class EngineScenarios : public Scenario, public ::testing::WithParamInterface<Row> {};

TEST_P(EngineScenarios, Run) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Everyday, EngineScenarios, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace vellplayer
