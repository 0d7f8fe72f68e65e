// The whole engine on its real threads, driven by a seeded random sequence of commands with short
// random gaps (many back to back), playing tone songs and messages into the paced strict sink.
// Each seed makes its own fade lengths, songs (1-8 s), messages (1-2 s) and commands
// (engine_stress_plan.hpp). After the random part a fixed closing sequence judges that the engine
// still plays, pauses, resumes and plays a message; during and after the run the test judges what
// the engine owes whatever the timing: every message it took is heard once, in the order asked,
// and never over music that stays at full volume.
//
// CTest runs a few fixed seeds, one test each. More seeds by hand, from the build folder:
//
//     VELLORAN_STRESS_SEEDS=100 audio/vellplayer/vellplayer_engine_stress_test   # seeds 1..100
//     VELLORAN_STRESS_SEED=1234 audio/vellplayer/vellplayer_engine_stress_test   # that seed only
//
// A failing seed prints its plan (fades, tones), every command with its time on the recording's
// clock, and the engine's records (all but the per-frame ones), so it can be replayed and shrunk.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine_stress_plan.hpp"
#include "engine_test_support.hpp"
#include "player_backend/engine_timings.hpp"

namespace vellplayer {
namespace {

using namespace std::chrono_literals;
using errors::PlayerError;
using testing::Command;
using testing::envelope;
using testing::full_level;
using testing::heard;
using testing::latency;
using testing::StressPlan;
using testing::Tone;
using testing::tone_level;

// The closing sequence's own tones, above every tone of the random part. F is long enough for all
// the closing checks to end before its fade-out; G waits behind it.
const Tone closing_song{"F", 18.0, 2800.0};
const Tone closing_next{"G", 4.0, 3100.0};
const Tone closing_message{"Mz", 1.0, 3400.0};

// A burst may fill the command channel for a moment, never for good.
constexpr auto offer_timeout = 3s;
// A volume ramp of the decoders (a duck, its end, a new volume) takes 2 s.
constexpr double ramp = player_backend::ramp_length_seconds;
// Music at the ducking volume (0.2) is at most this loud; at any master volume the test sets
// (0.4 and above) and outside its fades, it is louder.
constexpr double dimmed = 0.3 * full_level;

std::vector<std::uint32_t> seeds() {
    if (const char* one = std::getenv("VELLORAN_STRESS_SEED")) {
        return {static_cast<std::uint32_t>(std::stoul(one))};
    }
    if (const char* count = std::getenv("VELLORAN_STRESS_SEEDS")) {
        std::vector<std::uint32_t> all(std::stoul(count));
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<std::uint32_t>(k + 1);
        return all;
    }
    return {1, 2, 3, 4};
}

// A message the engine took, with the time it was asked on the recording's clock.
struct Asked {
    Tone tone;
    double at;
};

class EngineStress : public testing::EngineTest,
                     public ::testing::WithParamInterface<std::uint32_t> {
protected:
    void TearDown() override {
        // The records follow, from the engine's own tear-down.
        if (HasFailure()) print_replay();
        EngineTest::TearDown();
    }

    // Builds every item of the plan (and of the closing) before the first command, so that the
    // commands keep their gaps.
    void build_items() {
        for (const Tone& t : plan_.songs) songs_.push_back(song(t.title, t.seconds, t.frequency));
        for (const Tone& t : plan_.messages) {
            messages_.push_back(song(t.title, t.seconds, t.frequency));
        }
    }

    // Offers a command until the engine takes it; a command refused for good fails the test.
    bool offer(const std::string& what, const std::function<VellPlayer::Result()>& command) {
        const auto deadline = std::chrono::steady_clock::now() + offer_timeout;
        const double asked = now();
        for (;;) {
            auto sent = command();
            if (sent) {
                journal_.push_back(fmt::format("{:7.3f}  {}", asked, what));
                return true;
            }
            if (sent.error().kind != PlayerError::Kind::MessageBufferFull ||
                std::chrono::steady_clock::now() > deadline) {
                journal_.push_back(
                    fmt::format("{:7.3f}  {}: refused, {}", asked, what, sent.error().debug()));
                ADD_FAILURE() << what << " at " << asked
                              << " s refused for good: " << sent.error().debug();
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    bool ask_message(const Tone& tone, const media::MediaCore& item) {
        if (!offer("play_msg " + tone.title, [&] { return player_->play_msg(item); })) return false;
        asked_.push_back({tone, now()});
        return true;
    }

    bool set_volume(float volume) {
        if (!offer(fmt::format("set_volume {:.1f}", volume),
                   [&] { return player_->set_volume(volume); })) {
            return false;
        }
        volume_changes_.push_back(now());
        return true;
    }

    bool run_step(const testing::Step& step) {
        const std::string what = plan_.describe(step);
        const VellPlayer& p = *player_;
        switch (step.command) {
            case Command::PushSong:
                return offer(what, [&] { return p.push_song(songs_.at(step.item)); });
            case Command::SkipSong: return offer(what, [&] { return p.skip_song(); });
            case Command::PreviousSong: return offer(what, [&] { return p.previous_song(); });
            case Command::Pause: return offer(what, [&] { return p.pause(); });
            case Command::Play: return offer(what, [&] { return p.play(); });
            case Command::PlayMsg:
                return ask_message(plan_.messages.at(step.item), messages_.at(step.item));
            case Command::ClearQueue: return offer(what, [&] { return p.clear_queue(); });
            case Command::SetVolume: return set_volume(step.volume);
            case Command::RestartSong: return offer(what, [&] { return p.restart_song(); });
        }
        return false;
    }

    // The plan's fades, then its commands at their gaps; false when a command was refused.
    bool run_random_part() {
        using std::chrono::duration;
        const auto seconds = [](double s) {
            return std::chrono::duration_cast<Duration>(duration<double>(s));
        };
        if (!offer("set_fade_in", [&] { return player_->set_fade_in(seconds(plan_.fade_in)); }) ||
            !offer("set_fade_out",
                   [&] { return player_->set_fade_out(seconds(plan_.fade_out)); }) ||
            !offer("set_crossfade",
                   [&] { return player_->set_crossfade(seconds(plan_.crossfade)); })) {
            return false;
        }
        for (const testing::Step& step : plan_.steps) {
            if (step.gap > 0.0) play_for(step.gap);
            if (!run_step(step)) return false;
        }
        return true;
    }

    // Titles of the messages that the message decoder started, in order.
    std::vector<std::string> messages_started() const {
        constexpr std::string_view prefix = "Decoder 2 started playing song: ";
        std::vector<std::string> titles;
        for (const auto& r : log_->records()) {
            if (r.message.starts_with(prefix)) titles.push_back(r.message.substr(prefix.size()));
        }
        return titles;
    }

    std::size_t messages_ended() const {
        return log_->count("Decoder 0 received song ended message from decoder 2") +
               log_->count("Decoder 1 received song ended message from decoder 2");
    }

    bool music_started(const std::string& title) const {
        return log_->count("Decoder 0 started playing song: " + title) +
                   log_->count("Decoder 1 started playing song: " + title) >
               0;
    }

    // Waits until every message asked so far has started and ended (each may first wait for its
    // duck), so that the music is no longer lowered by one. False when one never came.
    bool wait_for_messages() const {
        const auto outstanding = asked_.size() - std::min(asked_.size(), messages_ended());
        const auto timeout = std::chrono::seconds(6 * outstanding + 2);
        const bool started = testing::eventually([&] { return messages_started().size(); },
                                                 [&](std::size_t n) { return n >= asked_.size(); },
                                                 timeout);
        const bool ended = testing::eventually(
            [&] { return messages_ended(); },
            [&](std::size_t n) { return n >= messages_started().size(); }, 5s);
        return started && ended;
    }

    void closing_phase();
    void judge_messages(const test_support::Recording& rec) const;
    void judge_music_dimmed_under_messages(const test_support::Recording& rec) const;

    void print_replay() const {
        std::cout << "Replay with VELLORAN_STRESS_SEED=" << plan_.seed << "\n"
                  << plan_.header() << "commands (seconds on the recording's clock):\n";
        for (const auto& line : journal_) std::cout << line << "\n";
        std::cout << "engine records:\n";
    }

    StressPlan plan_;
    std::vector<media::MediaCore> songs_, messages_;
    std::vector<std::string> journal_;
    std::vector<Asked> asked_;
    std::vector<double> volume_changes_;  // when each set_volume was taken
};

// The engine is resumed, every message has been heard, and a fresh song F (with G behind it) is
// pushed onto a cleared queue: F must be heard, be the current song by the reads, fall silent on
// pause, come back on play, and carry a fresh message over it, with nothing else playing.
void EngineStress::closing_phase() {
    play_for(0.3);
    ASSERT_TRUE(offer("play", [&] { return player_->play(); }));
    // A skip or previous-song of the last commands ends within one fade.
    play_for(plan_.longest_fade() + 0.7);
    EXPECT_TRUE(wait_for_messages()) << "a message asked in the random part was never heard";
    const double messages_over = now();
    ASSERT_TRUE(set_volume(1.0f));
    ASSERT_TRUE(offer("clear_queue", [&] { return player_->clear_queue(); }));
    const auto f = song(closing_song.title, closing_song.seconds, closing_song.frequency);
    const auto g = song(closing_next.title, closing_next.seconds, closing_next.frequency);
    const auto mz = song(closing_message.title, closing_message.seconds, closing_message.frequency);
    ASSERT_TRUE(offer("push_song F", [&] { return player_->push_song(f); }));
    ASSERT_TRUE(offer("push_song G", [&] { return player_->push_song(g); }));

    // The song still playing after the clear plays to its end (at most 8 s, and one fade), then
    // F follows.
    const auto f_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(8.0 + plan_.longest_fade() + 3.0));
    ASSERT_TRUE(testing::eventually([&] { return music_started("F"); }, [](bool b) { return b; },
                                    f_timeout))
        << "F never started";
    const double f_started = now();
    journal_.push_back(fmt::format("{:7.3f}  (F started)", f_started));

    // Once the song before F has faded out, and the music has come back from the last message's
    // duck and ramped to the new volume, F plays alone at full volume.
    const double settled = std::max({f_started + plan_.longest_fade(), messages_over + ramp,
                                     volume_changes_.back() + ramp}) +
                           latency + 0.5;
    play_for(std::max(0.0, settled - now()));
    EXPECT_TRUE(reads_become("F/G", 1s)) << "reads " << reads() << " while F plays";

    const double pause = now();
    ASSERT_TRUE(offer("pause", [&] { return player_->pause(); }));
    play_for(latency + 0.5);
    const double play = now();
    ASSERT_TRUE(offer("play", [&] { return player_->play(); }));
    play_for(latency + 1.0);

    const double message_asked = now();
    const std::size_t ended_before = messages_ended();
    ASSERT_TRUE(ask_message(closing_message, mz));
    ASSERT_TRUE(wait_log("Decoder 2 started playing song: Mz", 6s)) << "Mz never started";
    ASSERT_TRUE(testing::eventually([&] { return messages_ended(); },
                                    [&](std::size_t n) { return n > ended_before; }, 5s))
        << "Mz never ended";
    const double message_over = now();
    journal_.push_back(fmt::format("{:7.3f}  (Mz ended)", message_over));
    // The return ramp has reached more than half of the way by then.
    const double music_back = message_over + latency + 1.1;
    play_for(latency + 1.6);
    EXPECT_EQ(reads(), "F/G");

    const auto rec = recording();
    // The sound at a moment of the commands' timeline is judged where the build keeps real time,
    // later by as much as the card starved since the command.
    if (test_support::build_keeps_real_time) {
        const auto late = [&](double from, double to) { return rec.starved_seconds(from, to); };
        EXPECT_GT(tone_level(rec, closing_song.frequency, pause - 0.5, pause), 0.5 * full_level)
            << "F is not heard at full volume before the pause at " << pause;
        const double paused = pause + latency + late(pause, play);
        EXPECT_LT(tone_level(rec, closing_song.frequency, paused, paused + 0.4), heard)
            << "F is still heard after the pause at " << pause;
        // A resumed song fades in again; even under the longest fade-in, its first second is
        // clearly heard.
        const double back = play + latency + 0.2 + late(play, play + latency + 1.0);
        EXPECT_GT(tone_level(rec, closing_song.frequency, back, back + 0.8), 2 * heard)
            << "F does not come back after the play at " << play;
        const double full_again = music_back + late(message_over, music_back + 0.4);
        EXPECT_GT(tone_level(rec, closing_song.frequency, full_again, full_again + 0.4),
                  0.4 * full_level)
            << "F does not come back to full volume after the message";
    }
    // Under the message, in the sound the engine wrote (a starved card adds silence to neither).
    const auto written = rec.written();
    const auto mz_env = envelope(written, closing_message.frequency);
    const auto mz_on = mz_env.first_above(heard, rec.written_seconds_at(message_asked));
    const auto mz_off = mz_env.last_above(heard);
    ASSERT_TRUE(mz_on && mz_off) << "Mz is never heard";
    EXPECT_GT(tone_level(written, closing_song.frequency, *mz_on + 0.2, *mz_off - 0.2), heard)
        << "F stops under the message";

    // From F alone on, no other song and no earlier message sounds: in the sound written from
    // F's start on, once the song before it has had its longest fade.
    const double f_alone = rec.written_seconds_at(f_started) + plan_.longest_fade() + latency + 0.5;
    for (const auto* tones : {&plan_.songs, &plan_.messages}) {
        for (const Tone& t : *tones) {
            const auto on = envelope(written, t.frequency).first_above(heard, f_alone);
            EXPECT_FALSE(on.has_value()) << t.title << " is heard at " << on.value_or(0.0)
                                         << " s of written sound, after F played alone";
        }
    }
    EXPECT_FALSE(envelope(rec, closing_next.frequency).first_above(heard).has_value())
        << "G is heard while F has not ended";
}

// Every message the engine took plays once, through its length, in the order asked.
void EngineStress::judge_messages(const test_support::Recording& rec) const {
    std::vector<std::string> asked_titles;
    for (const Asked& a : asked_) asked_titles.push_back(a.tone.title);
    EXPECT_EQ(messages_started(), asked_titles) << "messages started, against those asked";

    std::optional<double> previous_on;
    for (const Asked& a : asked_) {
        const auto e = envelope(rec, a.tone.frequency);
        const auto on = e.first_above(heard), off = e.last_above(heard);
        if (!on || !off) {
            ADD_FAILURE() << a.tone.title << " asked at " << a.at << " s is never heard";
            continue;
        }
        const auto windows = std::count_if(e.amplitude.begin(), e.amplitude.end(),
                                           [](double level) { return level > heard; });
        EXPECT_GE(static_cast<double>(windows) * e.window, 0.6 * a.tone.seconds)
            << a.tone.title << " is heard only in part";
        EXPECT_LE(*off - *on, a.tone.seconds + 0.8)
            << a.tone.title << " is heard from " << *on << " to " << *off << " s";
        if (previous_on) {
            EXPECT_GT(*on, *previous_on) << a.tone.title << " came out of order";
        }
        previous_on = on;
    }
}

// A message is heard over lowered music. The duck ramps down for 2 s from the message's command,
// and the message may start before it ends (the engine counts any finished ramp). Only messages
// that no volume change and no other message's duck or return overlap are judged.
void EngineStress::judge_music_dimmed_under_messages(const test_support::Recording& rec) const {
    std::vector<std::pair<double, double>> heard_spans;
    for (const Asked& a : asked_) {
        const auto e = envelope(rec, a.tone.frequency);
        heard_spans.push_back(
            {e.first_above(heard).value_or(-1.0), e.last_above(heard).value_or(-1.0)});
    }
    std::vector<const Tone*> music;
    for (const Tone& t : plan_.songs) music.push_back(&t);
    music.push_back(&closing_song);
    music.push_back(&closing_next);

    for (std::size_t k = 0; k < asked_.size(); ++k) {
        const auto [on, off] = heard_spans[k];
        if (on < 0.0) continue;
        const double from = asked_[k].at - ramp - 1.0;
        const bool volume_changed = std::any_of(volume_changes_.begin(), volume_changes_.end(),
                                                [&](double t) { return t >= from && t <= off; });
        bool other_message = false;
        for (std::size_t j = 0; j < asked_.size(); ++j) {
            const double end = std::max(heard_spans[j].second, asked_[j].at) + ramp + latency;
            if (j != k && asked_[j].at <= off && end >= asked_[k].at) other_message = true;
        }
        if (volume_changed || other_message) continue;

        std::size_t loud = 0;
        for (double t = std::max(on, asked_[k].at + ramp + latency + 0.5); t + 0.1 <= off - 0.1;
             t += 0.1) {
            for (const Tone* m : music) {
                if (tone_level(rec, m->frequency, t, t + 0.1) > dimmed) {
                    ++loud;
                    break;
                }
            }
        }
        EXPECT_LE(loud, 1u) << asked_[k].tone.title << " plays over music at full volume for "
                            << static_cast<double>(loud) * 0.1 << " s";
    }
}

TEST_P(EngineStress, Run) {
    plan_ = testing::make_stress_plan(GetParam());
    build_items();
    if (run_random_part()) {
        closing_phase();
        const auto rec = recording();
        // Each message once, through its length and in order: lengths of written sound.
        judge_messages(rec.written());
        judge_music_dimmed_under_messages(rec);
    }

    for (const auto& r : log_->records()) {
        EXPECT_FALSE(r.message.starts_with("Alsa error when writing in state: ")) << r.message;
    }
    EXPECT_EQ(log_->count("Controller loop exited"), 0u);
    EXPECT_TRUE(testing::engine_threads_running());
}

INSTANTIATE_TEST_SUITE_P(Seeds, EngineStress, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) {
                             return "Seed" + std::to_string(seed.param);
                         });

}  // namespace
}  // namespace vellplayer
