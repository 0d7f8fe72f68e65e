// The engine's protocol in every order: the real controller, decoders and writer run as steps on
// the test thread (engine_model.hpp), and a scheduler delivers the messages in flight in every
// order for short scenarios (two commands back to back, crossed with whatever the threads are
// doing), and in seeded random orders for longer ones. Each order is checked after every step
// and closed by the same checks: a pause taken while playing holds, the queued songs play out and
// a song pushed after them is heard, Pause silences it, Play brings it back and a message is
// heard. Each scenario prints the orders it explored and whether they were every order of its
// window, the distinct states they reached, the states each invariant was evaluated in and the
// fullest channels.
//
// The sound card is ALSA's null device: the virtual clock, not the card, paces the writer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <ostream>
#include <thread>

#include <test_support/temp_dir.hpp>

#include "engine_model.hpp"

namespace vellplayer::testing {

namespace {

// The writer opens "default": here the null device, set before the first open in this process.
class NullSoundCard : public ::testing::Environment {
public:
    void SetUp() override {
        const auto config = dir_.path() / "asound.conf";
        std::ofstream(config) << "pcm.!default { type null }\npcm.null { type null }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }

private:
    test_support::TempDir dir_;
};
const auto* const null_card = ::testing::AddGlobalTestEnvironment(new NullSoundCard);

// Fades short enough that a song's whole life fits in a few seconds of virtual time.
const OrderScenario scenarios[] = {
    {.name = "SkipThenPause",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Skip"}, {"Pause"}},
     .window = 7},
    {.name = "PreviousThenPause",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Previous"}, {"Pause"}},
     .window = 7},
    {.name = "PauseThenPlay",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Pause"}, {"Play"}},
     .window = 7},
    {.name = "PauseAtTheCrossfadePoint",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 1.5}, {"Push B", 1.5}},
     .lead_in = 1.02,
     .commands = {{"Pause"}},
     .window = 8},
    {.name = "SkipThenSkip",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Skip"}, {"Skip"}},
     .window = 7},
    {.name = "SkipThenPrevious",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Skip"}, {"Previous"}},
     .window = 7},
    {.name = "TwoMessages",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}},
     .lead_in = 1.0,
     .commands = {{"Msg M", 0.3}, {"Msg N", 0.3}},
     .window = 7},
    {.name = "ClearThenPrevious",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Clear"}, {"Previous"}},
     .window = 7},
    {.name = "PushAsTheQueueRunsOut",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 1.5}},
     .lead_in = 1.02,
     .commands = {{"Push B", 1.5}},
     .window = 8},
    // The message starts once the duck's two-second ramp has ended, and ends in the window: the
    // writer may pass before the music decoder's block (a late block) as it ends.
    {.name = "LateBlockWhileAMessageEnds",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 4.0}, {"Msg M", 0.3}},
     .lead_in = 2.3,
     .commands = {{"Skip"}},
     .window = 8},
    // A second skip while the skipped song fades out changes nothing: its fade goes on. (With a
    // crossfade the next song starts at once and the player crossfades, which ignores a skip.)
    {.name = "SkipWhileTheSkippedSongFades",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.0,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Skip"}, {"Skip", 3.0, 0.3}},
     .window = 7},
    // Songs shorter than two fades: each reaches its crossfade point while the one before it
    // still fades out, and waits for a free decoder.
    {.name = "SongsShorterThanTheFades",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 1.0}, {"Push B", 0.5}, {"Push C", 0.5}},
     .lead_in = 0.5,
     .commands = {{"Push D", 0.5}},
     .window = 7},
    // A volume change answered in full before a message is asked: the message still waits for
    // the music to be down.
    {.name = "VolumeThenMessage",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 5.0}},
     .lead_in = 1.0,
     .commands = {{"Volume 0.8"}, {"Msg M", 0.3, 2.3}},
     .window = 7},
    // A volume change while a message plays changes the level the music comes back to, not the
    // ducked level under the message.
    {.name = "VolumeUnderAMessage",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 7.0}},
     .lead_in = 1.0,
     .commands = {{"Msg M", 2.0}, {"Volume 0.5", 3.0, 2.4}},
     .window = 6},
    // A restart crossing the decoder's crossfade request: one song is heard at a time.
    {.name = "RestartAtTheCrossfadePoint",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 2.5,
     .commands = {{"Restart"}},
     .window = 8},
    // With no crossfade the next song is asked for at the song's end: a pause as it ends holds.
    {.name = "PauseAsTheSongEndsWithoutCrossfade",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.0,
     .songs = {{"Push A", 1.5}, {"Push B", 1.5}},
     .lead_in = 1.38,
     .commands = {{"Pause"}},
     .window = 8},
    {.name = "FadesChangeWhilePlaying",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"FadeOut 1.0"}, {"Crossfade 0.2"}, {"FadeIn 0.0"}},
     .window = 6},
    // A new ducking level, then a message: the music under the message is at the new level.
    {.name = "DuckingLevelThenMessage",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 5.0}},
     .lead_in = 1.0,
     .commands = {{"Duck 0.05"}, {"Msg M", 0.3}},
     .window = 5},
    // A song that is late at its start (a slow card) while a message is asked: the message does
    // not wait for it, and the song comes in under the message at the ducked level.
    {.name = "MessageAsALateSongStarts",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 1.5}, {"Push B", 4.0}},
     .lead_in = 0.9,
     .commands = {{"Stall 1", 3.0}, {"Msg M", 1.0, 0.3}},
     .window = 6},
    // A skipped song paused in its fade-out and resumed: it goes on fading out from the level it
    // had, never fading in again, and ends in silence while the next song comes in.
    // A message right after a pause: the blocks the music decoder shaped before it took the
    // pause are still on their way to the writer, at the music's full level.
    {.name = "PauseThenMessage",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 3.0}, {"Push B", 1.5}},
     .lead_in = 1.0,
     .commands = {{"Pause"}, {"Msg M", 0.3}},
     .window = 7},
    // A music decoder stops for four seconds in the middle of its song (a slow card) and a
    // message is asked meanwhile: it starts within the duck's ramp, and the music comes back
    // under it at the ducked level. (The next song, fading in over a long crossfade, keeps the
    // writer running, so that the stall outlasts the writer's drain.)
    {.name = "MessageWhileTheMusicStalls",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 3.0,
     .songs = {{"Push A", 4.0}, {"Push B", 8.0}},
     .lead_in = 1.5,
     .commands = {{"Stall 0", 4.0}, {"Msg M", 3.0, 0.3}},
     .window = 6},
    {.name = "SkipPauseAndPlayWhileTheSkippedSongFades",
     .fade_in = 0.4,
     .fade_out = 0.8,
     .crossfade = 0.2,
     .songs = {{"Push A", 1.6}, {"Push B", 1.5}},
     .lead_in = 0.6,
     .commands = {{"Skip"}, {"Pause", 3.0, 0.1}, {"Play", 3.0, 0.3}},
     .window = 7},
};

class EveryOrder : public ::testing::TestWithParam<OrderScenario> {};

// Every order of the window must run: a row whose window holds more orders than the cap checks
// only the first of them, and must be given a shorter window.
TEST_P(EveryOrder, HoldsTogether) {
    const std::size_t cap = 20000;
    const Exploration e = explore(GetParam(), cap);
    std::cout << GetParam().name << ": " << e.orders << " orders explored, "
              << (e.exhausted ? "every order of the window" : "the cap reached before the end")
              << ", " << e.coverage.text() << "\n";
    EXPECT_FALSE(e.failure.has_value()) << *e.failure;
    EXPECT_TRUE(e.failure || e.exhausted)
        << "the window holds more than " << cap << " orders: only the first were explored";
}

INSTANTIATE_TEST_SUITE_P(ShortScenarios, EveryOrder, ::testing::ValuesIn(scenarios),
                         [](const auto& row) { return std::string(row.param.name); });

// Longer runs in seeded random orders, every step a free choice: a decoder made late by the
// writer passing before its block (the writer times it out), while a message ends and songs
// change.
const OrderScenario long_runs[] = {
    {.name = "MessageAndSongChangesWithLateBlocks",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 1.5}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 0.5,
     .commands = {{"Msg M", 0.5}, {"Skip"}, {"Pause"}, {"Play"}},
     .window = 400},
    {.name = "BackToBackCommandsWithLateBlocks",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.4,
     .songs = {{"Push A", 2.0}, {"Push B", 1.5}},
     .lead_in = 0.5,
     .commands = {{"Pause"}, {"Play"}, {"Previous"}, {"Msg M", 0.3}, {"Msg N", 0.3}, {"Clear"}},
     .window = 400},
    {.name = "VolumesRestartsAndMessagesWithoutCrossfade",
     .fade_in = 0.2,
     .fade_out = 0.4,
     .crossfade = 0.0,
     .songs = {{"Push A", 1.5}, {"Push B", 1.5}, {"Push C", 1.5}},
     .lead_in = 0.5,
     .commands =
         {{"Volume 0.7"}, {"Msg M", 0.3}, {"Restart"}, {"Skip"}, {"Msg N", 0.3}, {"Volume 1.0"}},
     .window = 400},
};

class RandomOrders : public ::testing::TestWithParam<OrderScenario> {};

TEST_P(RandomOrders, HoldTogether) {
    const Exploration e = explore(GetParam(), 0, 150, 7);
    std::cout << GetParam().name << ": " << e.orders << " random orders explored, "
              << e.coverage.text() << "\n";
    EXPECT_FALSE(e.failure.has_value()) << *e.failure;
}

INSTANTIATE_TEST_SUITE_P(LongScenarios, RandomOrders, ::testing::ValuesIn(long_runs),
                         [](const auto& row) { return std::string(row.param.name); });

// The model lets the controller, while it waits for room towards a task, take that task's events
// (a task blocked sending them reads no commands). Here the real controller's send waits for room
// on a thread of its own, towards a decoder whose events fill their channel: the events must be
// taken while it waits.
TEST(WaitingController, TakesTheEventsOfTheTaskItWaitsFor) {
    using namespace player_backend;
    auto [player_tx, player_rx] = common::channel<PlayerControllerMsg>(channel_capacity);
    auto [queue_tx, queue_rx] = common::channel<ControllerQueueMsg>(channel_capacity);
    auto [started_tx, started_rx] = common::channel<ControllerPlayerMsg>(channel_capacity);
    auto [wake_tx, wake_rx] = common::channel<ControllerWriterMsg>(channel_capacity);
    auto [writer_tx, writer_rx] = common::channel<WriterControllerMsg>(channel_capacity);
    auto [c0_tx, c0_rx] = common::channel<ControllerDecoderMsg>(1);
    auto [c1_tx, c1_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
    auto [c2_tx, c2_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
    auto [e0_tx, e0_rx] = common::channel<DecoderControllerMsg>(1);
    auto [e1_tx, e1_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
    auto [e2_tx, e2_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
    ControllerComm comm{.queue_tx = std::move(queue_tx),
                        .player_rx = std::move(player_rx),
                        .player_tx = std::move(started_tx),
                        .writer_tx = std::move(wake_tx),
                        .writer_rx = std::move(writer_rx),
                        .writer_task = {},
                        .decoder_rx = {std::move(e0_rx), std::move(e1_rx), std::move(e2_rx)},
                        .decoder_tx = {std::move(c0_tx), std::move(c1_tx), std::move(c2_tx)},
                        .decoder_tasks = {},
                        .decoder_held = {},
                        .writer_held = {}};
    ControllerData data = ControllerData::create();
    // Decoder 0 has a command it has not taken, and an event the controller has not taken.
    ASSERT_TRUE(comm.decoder_tx[0].try_send(decoder_cmd::CleanUp{}));
    ASSERT_TRUE(e0_tx.try_send(decoder_event::PreviousIgnored{}));

    auto handled = std::async(std::launch::async,
                              [&] { handle_player_msg(player_cmd::SetVolume{0.5f}, comm, data); });
    // A send takes microseconds to take what waits; this long without it is a controller that
    // waits with its back to the decoder.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (comm.decoder_rx[0].size() > 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool taken = comm.decoder_rx[0].size() == 0;
    // The decoder takes its command; the controller's send goes through and the command ends.
    ASSERT_TRUE(c0_rx.try_recv().has_value());
    handled.get();
    EXPECT_TRUE(taken) << "the controller waited without taking decoder 0's events";
    EXPECT_EQ(comm.decoder_held[0].size(), taken ? 1u : 0u);
}

}  // namespace
}  // namespace vellplayer::testing
