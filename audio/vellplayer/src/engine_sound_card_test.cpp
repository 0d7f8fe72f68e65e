// The whole engine on a sound card as strict as a kernel PCM: everyday sequences that stop and
// start the stream, and an underrun, must leave the music playing and the engine answering.
// Each row drives the engine into its situation; what is heard afterwards is the judge.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "engine_test_support.hpp"

namespace vellplayer {
namespace {

using namespace std::chrono_literals;
using testing::tone_level;

// Songs are sines at half of full scale; a tone counts as heard above a twentieth of that.
constexpr double full_level = 16384.0;
constexpr double heard = full_level / 20.0;
// From a command to its effect on the recording: the decoder's ten frames ahead, the writer's
// block and the sink's FIFO.
constexpr double latency = 0.5;

// Records whose message begins with `prefix`.
std::size_t count_prefix(const test_support::CaptureLogger& log, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : log.records()) n += r.message.starts_with(prefix) ? 1 : 0;
    return n;
}

class SoundCard;

struct SoundCardRow {
    const char* name;
    // Drives the engine into the situation; returns the time from which the tone must sound.
    double (*drive)(SoundCard&);
    double frequency;
    std::size_t recoveries;  // underruns the writer must have recovered from
};

// Failure lines name the row.
[[maybe_unused]] void PrintTo(const SoundCardRow& row, std::ostream* out) { *out << row.name; }

class SoundCard : public testing::EngineTest, public ::testing::WithParamInterface<SoundCardRow> {
public:
    using EngineTest::now;
    using EngineTest::play_for;
    using EngineTest::player_;
    using EngineTest::sink_;
    using EngineTest::song;
    using EngineTest::wait_log;
};

const SoundCardRow rows[] = {
    {"PlayShortlyAfterPause",
     [](SoundCard& t) {
         EXPECT_TRUE(t.player_->push_song(t.song("A", 6.0, 440.0)));
         EXPECT_TRUE(t.wait_log("Decoder 0 started playing song: A"));
         SoundCard::play_for(1.0 + latency);
         EXPECT_TRUE(t.player_->pause());
         EXPECT_TRUE(t.wait_log("Writer starting drain sequence for pause"));
         SoundCard::play_for(0.3);  // the drain still writes silence
         const double play = t.now();
         EXPECT_TRUE(t.player_->play());
         return play;
     },
     440.0, 0},
    {"PushDuringTheDrainAfterTheQueueRanOut",
     [](SoundCard& t) {
         EXPECT_TRUE(t.player_->push_song(t.song("A", 1.5, 440.0)));
         EXPECT_TRUE(t.wait_log("Player has no songs in queue - entering idle state"));
         EXPECT_TRUE(t.wait_log("Received deactivate message from decoder 0"));
         SoundCard::play_for(0.3);  // the drain still writes silence
         const double push = t.now();
         EXPECT_TRUE(t.player_->push_song(t.song("B", 4.0, 660.0)));
         return push;
     },
     660.0, 0},
    {"UnderrunInTheMiddleOfASong",
     [](SoundCard& t) {
         EXPECT_TRUE(t.player_->push_song(t.song("A", 5.0, 440.0)));
         EXPECT_TRUE(t.wait_log("Decoder 0 started playing song: A"));
         SoundCard::play_for(1.0 + latency);
         const double underrun = t.now();
         t.sink_->force_underrun();
         EXPECT_TRUE(t.sink_->wait_for_underrun());
         return underrun;
     },
     440.0, 1},
};

TEST_P(SoundCard, MusicPlaysOnAndTheEngineAnswers) {
    const SoundCardRow& row = GetParam();
    set_fades(0s, 0s, 0s);
    const double from = row.drive(*this) + latency;
    play_for(latency + 1.2);

    // The tone sounds at full level through the whole second after the effect, without a gap.
    const auto rec = recording();
    for (double t = from; t + 0.1 <= from + 1.0; t += 0.1) {
        EXPECT_GT(tone_level(rec, row.frequency, t, t + 0.1), 0.7 * full_level) << "at " << t;
    }
    EXPECT_GT(tone_level(rec, row.frequency, from, from + 1.0), heard);
    EXPECT_EQ(count_prefix(*log_, "Recovering from alsa error when writing in state: "),
              row.recoveries);
    EXPECT_EQ(count_prefix(*log_, "Alsa error when writing in state: "), 0u);
    // The engine still answers: the controller takes commands and every task still runs.
    EXPECT_EQ(log_->count("Controller loop exited"), 0u);
    EXPECT_TRUE(player_->set_volume(1.0f));
    EXPECT_TRUE(player_->skip_song());
    EXPECT_TRUE(wait_log("Received skip message from player"));
    EXPECT_TRUE(testing::engine_threads_running());
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundCard, ::testing::ValuesIn(rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vellplayer
