// The controller against channel ends held by the test: its start-up handshake, its loop and its
// handling of every player command and decoder event, read back from the messages it sends.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <common/panic.hpp>
#include <test_support/capture_logger.hpp>

#include "player_backend/controller_state.hpp"
#include "player_backend/controller_test_support.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::item;
using testing::make_fake_engine;
using testing::take_all;
using Strings = std::vector<std::string>;

// Index of the first record with this exact message, or -1.
long record_index(const test_support::CaptureLogger& log, const std::string& message) {
    const auto records = log.records();
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (records[k].message == message) return static_cast<long>(k);
    }
    return -1;
}

TEST(ControllerStartUp, ConfirmsAfterWriterAndDecodersAndSendsVolumesFirst) {
    auto log = test_support::CaptureLogger::install();
    FakeEngine fake = make_fake_engine();
    testing::send_started_messages(fake.peers);
    ControllerData data = ControllerData::create();

    std::thread controller([&] { EXPECT_TRUE(controller_start_up(fake.comm, data)); });
    ASSERT_TRUE(fake.peers.started_rx.recv().has_value());
    // Both volumes were on their way to the queue handler before the player was confirmed.
    EXPECT_EQ(take_all(fake.peers.queue_rx), (Strings{"SetVolume(1.0)", "SetDuckingVolume(0.2)"}));
    controller.join();

    // Only the message decoder plays without fades; the music decoders keep theirs.
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), (Strings{"SetFadeIn(0ns)", "SetFadeOut(0ns)"}));
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[1]).empty());
    const long writer = record_index(*log, "Writer confirmed running by controller");
    const long d0 = record_index(*log, "Decoder 0 confirmed running by controller");
    const long d1 = record_index(*log, "Decoder 1 confirmed running by controller");
    const long d2 = record_index(*log, "Decoder 2 confirmed running by controller");
    EXPECT_GE(writer, 0);
    EXPECT_LT(writer, d0);
    EXPECT_LT(d0, d1);
    EXPECT_LT(d1, d2);
}

TEST(ControllerStartUp, UnexpectedFirstMessageIsConsumedAndStartUpGoesOn) {
    auto log = test_support::CaptureLogger::install();
    FakeEngine fake = make_fake_engine();
    (void)fake.peers.writer_tx.try_send(writer_report::Awake{});
    (void)fake.peers.decoder_tx[0].try_send(decoder_event::Started{});
    (void)fake.peers.decoder_tx[1].try_send(decoder_event::VolumeFade{});
    (void)fake.peers.decoder_tx[2].try_send(decoder_event::Started{});
    ControllerData data = ControllerData::create();

    EXPECT_TRUE(controller_start_up(fake.comm, data));
    EXPECT_EQ(log->count("Unexpected message from writer on startup"), 1u);
    EXPECT_EQ(log->count("Unexpected message from decoder 1 on startup"), 1u);
    EXPECT_EQ(fake.comm.decoder_rx[1].size(), 0u);
    EXPECT_TRUE(fake.peers.started_rx.try_recv().has_value());
}

// Each way the handshake can fail ends the controller with its ERROR record and without the
// loop's exit record; only a failure after the confirmation leaves the player confirmed.
TEST(ControllerStartUp, ClosedChannelEndsTheController) {
    struct Row {
        const char* name;
        void (*close)(testing::Peers&);
        const char* error;
        bool confirmed;
    };
    // clang-format off
    const Row rows[] = {
        {"writer", [](testing::Peers& p) { p.writer_tx = common::channel<WriterControllerMsg>(1).first; },
         "Writer to controller message channel closed on startup", false},
        {"decoder 0", [](testing::Peers& p) { p.decoder_tx[0] = common::channel<DecoderControllerMsg>(1).first; },
         "Decoder 0 to controller message channel closed on startup", false},
        {"decoder 2", [](testing::Peers& p) { p.decoder_tx[2] = common::channel<DecoderControllerMsg>(1).first; },
         "Decoder 2 to controller message channel closed on startup", false},
        {"queue handler", [](testing::Peers& p) { p.queue_rx = common::channel<ControllerQueueMsg>(1).second; },
         "Controller to queue handler message channel closed on startup: channel closed", false},
        {"player", [](testing::Peers& p) { p.started_rx = common::channel<ControllerPlayerMsg>(1).second; },
         "Controller to player message channel closed on startup: channel closed", false},
        {"message decoder", [](testing::Peers& p) { p.decoder_rx[2] = common::channel<ControllerDecoderMsg>(1).second; },
         "Failed to send set fade in message to decoder 2: channel closed", true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto log = test_support::CaptureLogger::install();
        FakeEngine fake = make_fake_engine();
        // A closed channel first: its start-up message then goes nowhere.
        row.close(fake.peers);
        testing::send_started_messages(fake.peers);
        run_controller_tasks(std::move(fake.comm), ControllerData::create());

        EXPECT_EQ(log->count(row.error), 1u);
        EXPECT_EQ(log->count("Controller loop exited"), 0u);
        if (std::string(row.name) != "player") {
            EXPECT_EQ(fake.peers.started_rx.try_recv().has_value(), row.confirmed);
        }
        // The controller's ends are gone: the player's commands now find the channel closed.
        auto refused = fake.peers.player_tx.try_send(player_cmd::Skip{});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, common::TrySendErrorKind::Closed);
    }
}

// A controller in `state` with `cur` as the current music decoder, holding what that state means:
// the current decoder holds a song that is heard unless idle (paused: it was sent a Pause), and
// during a crossfade the other one does too.
ControllerData data_in(PlayerState state, std::size_t cur) {
    ControllerData data = ControllerData::create();
    data.current_decoder = cur;
    data.holds_song[cur] = data.heard[cur] = state != PlayerState::Idle;
    data.holds_song[1 - cur] = data.heard[1 - cur] = state == PlayerState::Crossfading;
    data.pause_sent = state == PlayerState::Paused;
    EXPECT_EQ(data.state(), state);
    return data;
}

// One player command handled in one state: the messages it sends, in order, on each channel.
struct CommandRow {
    const char* name;
    PlayerState state;
    std::size_t cur;
    PlayerControllerMsg (*command)();
    Strings to_decoder[3];
    std::size_t wakes;
    Strings to_queue;
    PlayerState state_after;
    Leaving leaving;  // the current music decoder's song, afterwards
};

TEST(ControllerCommands, EachCommandInEachState) {
    using S = PlayerState;
    using L = Leaving;
    // clang-format off
    const CommandRow rows[] = {
        {"push while idle starts playback", S::Idle, 1, [] -> PlayerControllerMsg { return player_cmd::PushSong{item("A")}; },
         {{}, {"Activate"}, {}}, 1, {"Snapshot(-/A)"}, S::Playing, L::No},
        {"push while playing only queues", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::PushSong{item("A")}; },
         {{}, {}, {}}, 0, {"Snapshot(-/A)"}, S::Playing, L::No},
        {"push while crossfading only queues", S::Crossfading, 0, [] -> PlayerControllerMsg { return player_cmd::PushSong{item("A")}; },
         {{}, {}, {}}, 0, {"Snapshot(-/A)"}, S::Crossfading, L::No},
        {"skip while playing", S::Playing, 1, [] -> PlayerControllerMsg { return player_cmd::Skip{}; },
         {{}, {"Skip"}, {}}, 0, {"Snapshot(-/-)"}, S::Playing, L::Skip},
        {"skip while idle reaches only the decoder", S::Idle, 0, [] -> PlayerControllerMsg { return player_cmd::Skip{}; },
         {{"Skip"}, {}, {}}, 0, {}, S::Idle, L::No},
        {"skip while paused is ignored", S::Paused, 0, [] -> PlayerControllerMsg { return player_cmd::Skip{}; },
         {{}, {}, {}}, 0, {}, S::Paused, L::No},
        {"skip while crossfading is ignored", S::Crossfading, 0, [] -> PlayerControllerMsg { return player_cmd::Skip{}; },
         {{}, {}, {}}, 0, {}, S::Crossfading, L::No},
        {"pause while playing", S::Playing, 1, [] -> PlayerControllerMsg { return player_cmd::Pause{}; },
         {{}, {"Pause"}, {}}, 0, {}, S::Paused, L::No},
        {"pause while crossfading is refused", S::Crossfading, 0, [] -> PlayerControllerMsg { return player_cmd::Pause{}; },
         {{}, {}, {}}, 0, {}, S::Crossfading, L::No},
        {"play while paused wakes the writer", S::Paused, 1, [] -> PlayerControllerMsg { return player_cmd::Play{}; },
         {{}, {"Play"}, {}}, 1, {}, S::Playing, L::No},
        {"play while playing is refused", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::Play{}; },
         {{}, {}, {}}, 0, {}, S::Playing, L::No},
        {"message ducks both music decoders", S::Playing, 1, [] -> PlayerControllerMsg { return player_cmd::PlayMsg{item("M")}; },
         {{"SetVolume(0.2, 1)"}, {"SetVolume(0.2, 2)"}, {}}, 0, {}, S::Playing, L::No},
        {"restart while playing", S::Playing, 1, [] -> PlayerControllerMsg { return player_cmd::RestartSong{}; },
         {{}, {"RestartSong"}, {}}, 0, {}, S::Playing, L::No},
        {"restart while paused does nothing", S::Paused, 0, [] -> PlayerControllerMsg { return player_cmd::RestartSong{}; },
         {{}, {}, {}}, 0, {}, S::Paused, L::No},
        {"previous while playing", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::PreviousSong{}; },
         {{"PreviousSong"}, {}, {}}, 0, {"Snapshot(-/-)"}, S::Playing, L::Previous},
        {"previous while idle reaches only the decoder", S::Idle, 1, [] -> PlayerControllerMsg { return player_cmd::PreviousSong{}; },
         {{}, {"PreviousSong"}, {}}, 0, {}, S::Idle, L::No},
        {"previous while paused is ignored", S::Paused, 0, [] -> PlayerControllerMsg { return player_cmd::PreviousSong{}; },
         {{}, {}, {}}, 0, {}, S::Paused, L::No},
        {"volume reaches all three decoders, then the mirror", S::Paused, 0, [] -> PlayerControllerMsg { return player_cmd::SetVolume{0.5f}; },
         {{"SetVolume(0.5, 1)"}, {"SetVolume(0.5, 2)"}, {"SetVolume(0.5, 0)"}}, 0, {"SetVolume(0.5)"}, S::Paused, L::No},
        {"crossfade reaches only the music decoders", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::SetCrossfade{2s}; },
         {{"SetCrossfade(2s)"}, {"SetCrossfade(2s)"}, {}}, 0, {}, S::Playing, L::No},
        {"fade in reaches only the music decoders", S::Idle, 0, [] -> PlayerControllerMsg { return player_cmd::SetFadeIn{1s}; },
         {{"SetFadeIn(1s)"}, {"SetFadeIn(1s)"}, {}}, 0, {}, S::Idle, L::No},
        {"fade out reaches only the music decoders", S::Idle, 0, [] -> PlayerControllerMsg { return player_cmd::SetFadeOut{1s}; },
         {{"SetFadeOut(1s)"}, {"SetFadeOut(1s)"}, {}}, 0, {}, S::Idle, L::No},
        {"ducking volume reaches only the mirror", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::SetDuckingVolume{0.3f}; },
         {{}, {}, {}}, 0, {"SetDuckingVolume(0.3)"}, S::Playing, L::No},
        {"clear reaches only the mirror", S::Playing, 0, [] -> PlayerControllerMsg { return player_cmd::ClearQueue{}; },
         {{}, {}, {}}, 0, {"Snapshot(-/-)"}, S::Playing, L::No},
        {"play now while crossfading", S::Crossfading, 1, [] -> PlayerControllerMsg { return player_cmd::PlayNow{item("N")}; },
         {{"CleanUp"}, {"Skip"}, {}}, 0, {"Snapshot(-/N)"}, S::Playing, L::No},
        {"play now while paused plays the new song", S::Paused, 0, [] -> PlayerControllerMsg { return player_cmd::PlayNow{item("N")}; },
         {{"CleanUp", "Activate"}, {}, {}}, 0, {"Snapshot(-/N)"}, S::Playing, L::No},
        {"play now while idle starts no writer", S::Idle, 0, [] -> PlayerControllerMsg { return player_cmd::PlayNow{item("N")}; },
         {{"Activate"}, {}, {}}, 0, {"Snapshot(-/N)"}, S::Playing, L::No},
        {"start instant request goes to the current decoder", S::Idle, 1,
         [] -> PlayerControllerMsg { return player_cmd::GetCurrentSongStart{common::oneshot<std::optional<Instant>>().first}; },
         {{}, {"GetCurrentSongStart(Sender { .. })"}, {}}, 0, {}, S::Idle, L::No},
    };
    // clang-format on
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(row.state, row.cur);

        handle_player_msg(row.command(), fake.comm, data);

        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(take_all(fake.peers.decoder_rx[i]), row.to_decoder[i]);
        }
        EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx), row.wakes);
        EXPECT_EQ(take_all(fake.peers.queue_rx), row.to_queue);
        EXPECT_EQ(data.state(), row.state_after);
        EXPECT_EQ(data.leaving[row.cur], row.leaving);
    }
}

TEST(ControllerCommands, QueueCommandsChangeTheEngineQueue) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    handle_player_msg(player_cmd::PushSong{item("A")}, fake.comm, data);
    handle_player_msg(player_cmd::PlayNow{item("N")}, fake.comm, data);
    data.queue->with_lock([](queue::MediaQueue& q) {
        ASSERT_EQ(q.upcoming.size(), 2u);
        EXPECT_EQ(q.upcoming[0].title, "N");
        EXPECT_EQ(q.upcoming[1].title, "A");
    });
    handle_player_msg(player_cmd::ClearQueue{}, fake.comm, data);
    data.queue->with_lock([](queue::MediaQueue& q) { EXPECT_TRUE(q.upcoming.empty()); });
}

// A song told to skip or go back fades out towards its end; a second such command for it changes
// nothing (sent on, it would start the song's fade-out again from full level).
TEST(ControllerCommands, SecondStepWhileTheSongLeavesIsIgnored) {
    using Make = PlayerControllerMsg (*)();
    const Make skip = [] -> PlayerControllerMsg { return player_cmd::Skip{}; };
    const Make previous = [] -> PlayerControllerMsg { return player_cmd::PreviousSong{}; };
    const std::pair<Make, Make> rows[] = {
        {skip, skip}, {skip, previous}, {previous, skip}, {previous, previous}};
    for (const auto& [first, second] : rows) {
        SCOPED_TRACE(debug(first()) + " then " + debug(second()));
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(PlayerState::Playing, 0);
        handle_player_msg(first(), fake.comm, data);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[0]).size(), 1u);
        EXPECT_EQ(take_all(fake.peers.queue_rx).size(), 1u);
        const Leaving leaving = data.leaving[0];

        handle_player_msg(second(), fake.comm, data);
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
        EXPECT_TRUE(take_all(fake.peers.queue_rx).empty());
        EXPECT_EQ(data.leaving[0], leaving);
    }
}

// After a skip the reads name the song that follows the skipped one and the song after that, in
// the one snapshot the skip sends: the snapshot carries two upcoming songs so that the skip, which
// moves one of them into the playing slot, leaves the next song to read. With one, the next-song
// read is empty until the skipped song has faded out.
TEST(ControllerCommands, SkipNamesTheNextSongAndTheOneAfterAtOnce) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    data.queue->with_lock([](queue::MediaQueue& q) {
        q.current = item("A");
        for (const char* title : {"B", "C", "D"}) q.upcoming.push_back(item(title));
    });

    handle_player_msg(player_cmd::Skip{}, fake.comm, data);

    auto sent = fake.peers.queue_rx.try_recv();
    ASSERT_TRUE(sent.has_value());
    const auto* snapshot = std::get_if<mirror_msg::Snapshot>(&*sent);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_TRUE(snapshot->queue.current.has_value());
    EXPECT_EQ(snapshot->queue.current->title, "B");
    ASSERT_FALSE(snapshot->queue.upcoming.empty());
    EXPECT_EQ(snapshot->queue.upcoming.front().title, "C");
    EXPECT_FALSE(fake.peers.queue_rx.try_recv().has_value());
}

// A new ducking level is the level of every later duck: the music under the next message is sent
// the new level, not the one the controller started with (the reads alone would say the new one).
TEST(ControllerCommands, MessageAfterADuckingChangeDucksTheMusicToTheNewLevel) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Crossfading, 0);
    const std::pair<float, std::string> levels[] = {{0.05f, "0.05"}, {0.5f, "0.5"}};
    std::uint32_t request = 0;
    for (const auto& [level, text] : levels) {
        SCOPED_TRACE(text);
        handle_player_msg(player_cmd::SetDuckingVolume{level}, fake.comm, data);
        EXPECT_EQ(take_all(fake.peers.queue_rx), Strings{"SetDuckingVolume(" + text + ")"});

        handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(take_all(fake.peers.decoder_rx[i]),
                      Strings{fmt::format("SetVolume({}, {})", text, ++request)});
        }
        // Both songs confirm the duck, the message plays and ends, and the music comes back.
        handle_decoder_msg(decoder_event::VolumeFade{request - 1}, fake.comm, data, 0);
        handle_decoder_msg(decoder_event::VolumeFade{request}, fake.comm, data, 1);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(M)"});
        handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(take_all(fake.peers.decoder_rx[i]),
                      Strings{fmt::format("SetVolume(1.0, {})", ++request)});
        }
    }
}

// Peers gone, as a task that ended: their channels close.
void close_decoder_1(testing::Peers& p) {
    p.decoder_rx[1] = common::channel<ControllerDecoderMsg>(1).second;
}
void close_decoder_0(testing::Peers& p) {
    p.decoder_rx[0] = common::channel<ControllerDecoderMsg>(1).second;
}
void close_writer(testing::Peers& p) { p.wake_rx = common::channel<ControllerWriterMsg>(1).second; }
void close_queue_handler(testing::Peers& p) {
    p.queue_rx = common::channel<ControllerQueueMsg>(1).second;
}

// A decoder that is gone ends the command at the failed send: the steps after it never happen.
TEST(ControllerCommands, FailedDecoderSendEndsOnlyTheCommand) {
    struct Row {
        const char* name;
        void (*close)(testing::Peers&);
        PlayerState state;
        PlayerControllerMsg (*command)();
        const char* record;
        // What happened before the failed send, and what did not happen after it.
        void (*check)(testing::Peers&, const ControllerData&);
    };
    const Row rows[] = {
        {"set volume, decoder 1 gone", close_decoder_1, PlayerState::Idle,
         [] { return PlayerControllerMsg{player_cmd::SetVolume{0.5f}}; },
         "Failed to send set volume message to decoder 1: channel closed",
         [](testing::Peers& p, const ControllerData& data) {
             EXPECT_EQ(take_all(p.decoder_rx[0]), Strings{"SetVolume(0.5, 1)"});
             EXPECT_TRUE(take_all(p.decoder_rx[2]).empty());
             EXPECT_TRUE(take_all(p.queue_rx).empty());
             EXPECT_EQ(data.volume, 0.5f);
         }},
        // No decoder holds the song, so the player is still idle, and a later push starts it.
        {"push song, decoder 0 gone", close_decoder_0, PlayerState::Idle,
         [] { return PlayerControllerMsg{player_cmd::PushSong{item("A")}}; },
         "Failed to send activate message to decoder 0: channel closed",
         [](testing::Peers& p, const ControllerData& data) {
             EXPECT_EQ(data.state(), PlayerState::Idle);
             EXPECT_EQ(testing::count_waiting(p.wake_rx), 0u);
         }},
        {"play, writer gone", close_writer, PlayerState::Paused,
         [] { return PlayerControllerMsg{player_cmd::Play{}}; },
         "Failed to send wake message to writer: channel closed",
         [](testing::Peers& p, const ControllerData& data) {
             EXPECT_TRUE(take_all(p.decoder_rx[0]).empty());
             EXPECT_EQ(data.state(), PlayerState::Paused);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto log = test_support::CaptureLogger::install();
        FakeEngine fake = make_fake_engine();
        row.close(fake.peers);
        ControllerData data = data_in(row.state, 0);
        handle_player_msg(row.command(), fake.comm, data);
        row.check(fake.peers, data);
        EXPECT_EQ(log->count(row.record), 1u);
    }
}

// Without the mirror or the duck the controller cannot go on: it ends (and the engine with it).
TEST(ControllerCommands, UnrecoverableSendsEndTheController) {
    struct Row {
        const char* name;
        void (*close)(testing::Peers&);
        PlayerControllerMsg (*command)();
    };
    const Row rows[] = {
        {"clear, queue handler gone", close_queue_handler,
         [] { return PlayerControllerMsg{player_cmd::ClearQueue{}}; }},
        {"message, decoder 1 gone", close_decoder_1,
         [] { return PlayerControllerMsg{player_cmd::PlayMsg{item("M")}}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        row.close(fake.peers);
        ControllerData data = ControllerData::create();
        EXPECT_THROW(handle_player_msg(row.command(), fake.comm, data), common::Panic);
    }
}

// One decoder event handled from a starting state.
struct EventRow {
    const char* name;
    PlayerState state;
    std::size_t cur;
    Leaving leaving;  // the sending music decoder's song, before
    std::size_t from;
    DecoderControllerMsg (*event)();
    Strings to_decoder[3];
    Strings to_queue;
    PlayerState state_after;
    std::size_t cur_after;
};

TEST(ControllerDecoderEvents, EachEvent) {
    using S = PlayerState;
    using L = Leaving;
    // clang-format off
    const EventRow rows[] = {
        {"song start publishes the reads", S::Playing, 0, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::SongStarted{"A"}; },
         {{}, {}, {}}, {"Snapshot(-/-)"}, S::Playing, 0},
        {"message start leaves the mirror", S::Playing, 0, L::No, 2,
         [] -> DecoderControllerMsg { return decoder_event::SongStarted{"M"}; },
         {{}, {}, {}}, {}, S::Playing, 0},
        {"crossfade starts the next song on the other decoder", S::Playing, 0, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::StartCrossfade{}; },
         {{}, {"Activate"}, {}}, {}, S::Crossfading, 1},
        {"crossfade after a skip starts the next song", S::Playing, 0, L::Skip, 0,
         [] -> DecoderControllerMsg { return decoder_event::StartCrossfade{}; },
         {{}, {"Activate"}, {}}, {}, S::Crossfading, 1},
        {"crossfade after previous plays the history", S::Playing, 1, L::Previous, 1,
         [] -> DecoderControllerMsg { return decoder_event::StartCrossfade{}; },
         {{"ActivatePrevious"}, {}, {}}, {}, S::Crossfading, 0},
        {"crossfade from a decoder no longer current is ignored", S::Crossfading, 1, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::StartCrossfade{}; },
         {{}, {}, {}}, {}, S::Crossfading, 1},
        {"crossfade asked for before a pause waits", S::Paused, 0, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::StartCrossfade{}; },
         {{}, {}, {}}, {}, S::Paused, 0},
        {"end of the crossfade", S::Crossfading, 1, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::SongEnded{"A"}; },
         {{}, {}, {}}, {"Snapshot(-/-)"}, S::Playing, 1},
        {"end without a crossfade falls idle", S::Playing, 0, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::SongEnded{"A"}; },
         {{}, {}, {}}, {"Snapshot(-/-)"}, S::Idle, 0},
        {"end of a skipped song", S::Crossfading, 1, L::Skip, 0,
         [] -> DecoderControllerMsg { return decoder_event::SongEnded{"A"}; },
         {{}, {}, {}}, {"Snapshot(-/-)"}, S::Playing, 1},
        {"end of a song that went back", S::Crossfading, 1, L::Previous, 0,
         [] -> DecoderControllerMsg { return decoder_event::SongEnded{"A"}; },
         {{}, {}, {}}, {"Snapshot(-/-)"}, S::Playing, 1},
        {"end of a message restores the music volume", S::Playing, 0, L::No, 2,
         [] -> DecoderControllerMsg { return decoder_event::SongEnded{"M"}; },
         {{"SetVolume(1.0, 1)"}, {"SetVolume(1.0, 2)"}, {}}, {}, S::Playing, 0},
        {"empty queue falls idle", S::Crossfading, 1, L::No, 1,
         [] -> DecoderControllerMsg { return decoder_event::QueueEmpty{}; },
         {{}, {}, {}}, {}, S::Idle, 1},
        {"late start-up message changes nothing", S::Playing, 0, L::No, 1,
         [] -> DecoderControllerMsg { return decoder_event::Started{}; },
         {{}, {}, {}}, {}, S::Playing, 0},
        {"ignored previous changes nothing", S::Playing, 0, L::No, 0,
         [] -> DecoderControllerMsg { return decoder_event::PreviousIgnored{}; },
         {{}, {}, {}}, {}, S::Playing, 0},
    };
    // clang-format on
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(row.state, row.cur);
        if (row.from < 2) data.leaving[row.from] = row.leaving;

        handle_decoder_msg(row.event(), fake.comm, data, row.from);

        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(take_all(fake.peers.decoder_rx[i]), row.to_decoder[i]);
        }
        EXPECT_EQ(take_all(fake.peers.queue_rx), row.to_queue);
        EXPECT_EQ(data.state(), row.state_after);
        EXPECT_EQ(data.current_decoder, row.cur_after);
    }
}

TEST(ControllerDecoderEvents, SongEndRecordsNameTheDecoderWhoseSongEnded) {
    auto log = test_support::CaptureLogger::install();
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Crossfading, 1);
    handle_decoder_msg(decoder_event::SongEnded{"Old"}, fake.comm, data, 0);
    EXPECT_EQ(log->count("Decoder: 0 signalled to end the crossfade"), 1u);
    EXPECT_EQ(log->count("Decoder 0 ended playing song: Old"), 1u);
}

// Every message plays, once, in the order asked: the first once the music that is heard confirmed
// the duck, each later one when the one before has ended, and the music comes back after the last.
TEST(ControllerDecoderEvents, MessagesPlayInTheOrderAskedOverTheDuckedMusic) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    handle_player_msg(player_cmd::PlayMsg{item("First")}, fake.comm, data);
    handle_player_msg(player_cmd::PlayMsg{item("Second")}, fake.comm, data);
    // One duck for both.
    EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), Strings{"SetVolume(0.2, 1)"});
    EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"SetVolume(0.2, 2)"});

    // The idle decoder's answer alone does not hold the playing one at the ducking level.
    handle_decoder_msg(decoder_event::VolumeFade{2}, fake.comm, data, 1);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[2]).empty());
    handle_decoder_msg(decoder_event::VolumeFade{1}, fake.comm, data, 0);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(First)"});
    EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx),
              0u);  // the music keeps the writer running

    // A third one asked for while the first plays waits its turn too.
    handle_player_msg(player_cmd::PlayMsg{item("Third")}, fake.comm, data);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
    for (const char* next : {"Second", "Third"}) {
        handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[2]),
                  Strings{std::string("PlayMsg(") + next + ")"});
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
    }
    handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), Strings{"SetVolume(1.0, 3)"});
    EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"SetVolume(1.0, 4)"});
    EXPECT_TRUE(data.pending_messages.empty());

    // The answers of the volume's return send nothing.
    handle_decoder_msg(decoder_event::VolumeFade{4}, fake.comm, data, 1);
    handle_decoder_msg(decoder_event::VolumeFade{3}, fake.comm, data, 0);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[2]).empty());
}

// A message starts only once every music decoder that is heard confirmed the ducking request it
// was sent: answers to earlier requests (a volume change, the return after an earlier message)
// are not the duck's, whatever order they come in.
TEST(ControllerDecoderEvents, DuckCountsOnlyTheAnswersToItsOwnRequests) {
    struct Answer {
        std::size_t from;
        std::uint32_t request;
    };
    struct Row {
        const char* name;
        PlayerState state;
        bool volume_first;  // a SetVolume(0.5) before the message: requests 1, 2
        std::vector<Answer> answers;
        long starts_after;  // index of the answer that starts the message, -1 for none
    };
    // clang-format off
    const Row rows[] = {
        {"the playing decoder's late answer to a volume change", PlayerState::Playing, true,
         {{1, 2}, {1, 4}, {0, 1}}, -1},
        {"then its answer to the duck", PlayerState::Playing, true,
         {{1, 2}, {1, 4}, {0, 1}, {0, 3}}, 3},
        {"both songs of a crossfade must confirm", PlayerState::Crossfading, false,
         {{0, 1}, {0, 1}}, -1},
        {"both songs of a crossfade confirmed", PlayerState::Crossfading, false,
         {{1, 2}, {0, 1}}, 1},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(row.state, 0);
        if (row.volume_first) {
            handle_player_msg(player_cmd::SetVolume{0.5f}, fake.comm, data);
            for (auto& rx : fake.peers.decoder_rx) (void)take_all(rx);
        }
        handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
        long started = -1;
        for (std::size_t k = 0; k < row.answers.size(); ++k) {
            handle_decoder_msg(decoder_event::VolumeFade{row.answers[k].request}, fake.comm, data,
                               row.answers[k].from);
            if (started < 0 && !take_all(fake.peers.decoder_rx[2]).empty()) {
                started = static_cast<long>(k);
            }
        }
        EXPECT_EQ(started, row.starts_after);
    }
}

// A volume change while a message plays is the level the music comes back to: the ducked music
// is not sent it (its ramp would rise under the message).
TEST(ControllerDecoderEvents, VolumeDuringAMessageIsTheLevelTheMusicReturnsTo) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
    handle_decoder_msg(decoder_event::VolumeFade{1}, fake.comm, data, 0);
    (void)take_all(fake.peers.decoder_rx[0]);
    (void)take_all(fake.peers.decoder_rx[1]);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(M)"});

    handle_player_msg(player_cmd::SetVolume{0.7f}, fake.comm, data);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[1]).empty());
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"SetVolume(0.7, 0)"});
    EXPECT_EQ(take_all(fake.peers.queue_rx), Strings{"SetVolume(0.7)"});

    handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), Strings{"SetVolume(0.7, 3)"});
    EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"SetVolume(0.7, 4)"});
}

// A music decoder that holds a song but has sent no block yet (a slow card reading a huge tag)
// takes the ducked level before its first block, so the message does not wait for it; one that is
// heard still does.
TEST(ControllerDecoderEvents, DecoderNotYetHeardDoesNotHoldTheMessageBack) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    data.heard[0] = false;
    handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(M)"});

    // Its first block comes at the ducked level: the next message finds the duck confirmed.
    handle_decoder_msg(decoder_event::Sounding{1}, fake.comm, data, 0);
    handle_player_msg(player_cmd::PlayMsg{item("N")}, fake.comm, data);
    handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(N)"});

    // Heard, the song must confirm a new duck itself.
    handle_decoder_msg(decoder_event::SongEnded{"N"}, fake.comm, data, 2);
    handle_player_msg(player_cmd::PlayMsg{item("O")}, fake.comm, data);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[2]).empty());
}

// A Pause does not confirm the duck before its decoder takes it: until then the decoder shapes
// blocks at its running ramp's level, and a Play may follow at once. Only the paused song's own
// answer (it ends its ramp as it takes the pause) lets the message start.
TEST(ControllerDecoderEvents, PauseOnItsWayDoesNotConfirmTheDuck) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
    handle_player_msg(player_cmd::Pause{}, fake.comm, data);
    handle_decoder_msg(decoder_event::VolumeFade{data.volume_sent[1]}, fake.comm, data, 1);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[2]).empty());
    handle_player_msg(player_cmd::Play{}, fake.comm, data);
    EXPECT_TRUE(take_all(fake.peers.decoder_rx[2]).empty());
    handle_decoder_msg(decoder_event::VolumeFade{data.volume_sent[0]}, fake.comm, data, 0);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(M)"});
}

// With nothing playing (the queue ran out, or paused) the writer sleeps: a message wakes it before
// it goes to the message decoder, at once, as no music is heard (a paused song answers the duck
// at once). The writer is sent one Wake for each report that it fell asleep: the next message,
// right after the first, finds it awake.
TEST(ControllerDecoderEvents, MessageWakesASleepingWriterOncePerSleep) {
    for (const PlayerState state : {PlayerState::Idle, PlayerState::Paused}) {
        for (const bool fell_asleep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(state) << " " << fell_asleep);
            FakeEngine fake = make_fake_engine();
            ControllerData data = data_in(state, 1);
            handle_player_msg(player_cmd::PlayMsg{item("M")}, fake.comm, data);
            if (state == PlayerState::Paused) {
                handle_decoder_msg(decoder_event::VolumeFade{data.volume_sent[1]}, fake.comm, data,
                                   1);
            }
            handle_player_msg(player_cmd::PlayMsg{item("N")}, fake.comm, data);
            EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx), 1u);
            EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(M)"});

            if (fell_asleep) handle_writer_msg(writer_report::Asleep{}, fake.comm, data);
            handle_decoder_msg(decoder_event::SongEnded{"M"}, fake.comm, data, 2);
            EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx), fell_asleep ? 1u : 0u);
            EXPECT_EQ(take_all(fake.peers.decoder_rx[2]), Strings{"PlayMsg(N)"});
            EXPECT_EQ(data.state(), state);
        }
    }
}

// A Pause taken while playing holds whatever happens to the song meanwhile: its crossfade request
// from before the pause is set aside, and a song that ends before its decoder took the pause is
// followed only at Play. Each row is one order of the events after the Pause.
TEST(ControllerDecoderEvents, PauseHoldsWhateverSongEndsMeanwhile) {
    struct Row {
        const char* name;
        bool request;  // the song's crossfade request arrives after the pause was sent
        bool ends;     // and the song ends (the pause reached the decoder after its last frame)
        Strings on_play;
    };
    const Row rows[] = {
        {"request set aside, the decoder asks again once resumed", true, false, {"Play"}},
        {"request then song end: the next song waits for Play", true, true, {"Activate"}},
        {"song end alone: the next song waits for Play", false, true, {"Activate"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(PlayerState::Playing, 0);
        handle_player_msg(player_cmd::Pause{}, fake.comm, data);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), Strings{"Pause"});
        if (row.request) handle_decoder_msg(decoder_event::StartCrossfade{}, fake.comm, data, 0);
        if (row.ends) handle_decoder_msg(decoder_event::SongEnded{"A"}, fake.comm, data, 0);
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[1]).empty());
        EXPECT_EQ(data.state(), PlayerState::Paused);
        EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx), 0u);

        handle_player_msg(player_cmd::Play{}, fake.comm, data);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), row.on_play);
        EXPECT_EQ(testing::count_waiting(fake.peers.wake_rx), 1u);
        EXPECT_EQ(data.state(), PlayerState::Playing);
        EXPECT_EQ(data.current_decoder, 0u);
        if (row.ends) continue;
        // Resumed, the decoder asks again: the crossfade goes on.
        handle_decoder_msg(decoder_event::StartCrossfade{}, fake.comm, data, 0);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"Activate"});
        EXPECT_EQ(data.state(), PlayerState::Crossfading);
    }
}

// The decoder counts the song commands it takes as the controller counts those it sends: a request
// made after the commands that started its song is acted on.
TEST(ControllerDecoderEvents, RequestAfterTheCommandsThatStartedTheSongIsActedOn) {
    struct Row {
        const char* name;
        PlayerState state;
        PlayerControllerMsg (*command)();
        std::uint32_t epoch;  // song commands decoder 0 took
    };
    const Row rows[] = {
        {"push while idle: Activate", PlayerState::Idle,
         [] -> PlayerControllerMsg { return player_cmd::PushSong{item("A")}; }, 1},
        {"play now while paused: CleanUp, Activate", PlayerState::Paused,
         [] -> PlayerControllerMsg { return player_cmd::PlayNow{item("A")}; }, 2},
        {"restart", PlayerState::Playing,
         [] -> PlayerControllerMsg { return player_cmd::RestartSong{}; }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(row.state, 0);
        handle_player_msg(row.command(), fake.comm, data);
        (void)take_all(fake.peers.decoder_rx[0]);
        handle_decoder_msg(decoder_event::StartCrossfade{row.epoch}, fake.comm, data, 0);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"Activate"});
        EXPECT_EQ(data.state(), PlayerState::Crossfading);
    }
}

// A restart and the decoder's crossfade request cross: a request that left the decoder before it
// took the restart is stale. One song is heard at a time: the restarted song crossfades at its own
// crossfade point, or, if the song ended before the decoder took the restart, the next song
// follows that end.
TEST(ControllerDecoderEvents, RestartMakesAnEarlierCrossfadeRequestStale) {
    struct Row {
        const char* name;
        std::vector<DecoderControllerMsg> events;  // from decoder 0 after the restart was sent
        Strings to_other;
        Strings to_same;  // decoder 0 after the RestartSong
        PlayerState state_after;
    };
    // clang-format off
    const Row rows[] = {
        {"stale request set aside", {decoder_event::StartCrossfade{0}}, {}, {}, PlayerState::Playing},
        {"the restarted song's own request", {decoder_event::StartCrossfade{0}, decoder_event::StartCrossfade{1}},
         {"Activate"}, {}, PlayerState::Crossfading},
        {"the song ended before the restart reached it", {decoder_event::StartCrossfade{0}, decoder_event::SongEnded{"A"}},
         {}, {"Activate"}, PlayerState::Playing},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(PlayerState::Playing, 0);
        handle_player_msg(player_cmd::RestartSong{}, fake.comm, data);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), Strings{"RestartSong"});
        for (const DecoderControllerMsg& event : row.events) {
            handle_decoder_msg(event, fake.comm, data, 0);
        }
        EXPECT_EQ(take_all(fake.peers.decoder_rx[0]), row.to_same);
        EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), row.to_other);
        EXPECT_EQ(data.state(), row.state_after);
    }
}

// Songs shorter than two fade lengths: a crossfade asked for while the other music decoder still
// fades out the song before waits, and starts on whichever music decoder is free first.
TEST(ControllerDecoderEvents, CrossfadeWaitsForAFreeMusicDecoder) {
    struct Row {
        const char* name;
        std::size_t ends;       // the decoder whose song ends first
        std::size_t cur_after;  // where the next song starts
    };
    const Row rows[] = {
        {"the song before ends first", 0, 0},
        {"the short song itself ends first", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine fake = make_fake_engine();
        ControllerData data = data_in(PlayerState::Crossfading, 1);  // 0 fades out, 1 fades in

        handle_decoder_msg(decoder_event::StartCrossfade{}, fake.comm, data, 1);
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[1]).empty());
        EXPECT_EQ(data.state(), PlayerState::Crossfading);
        EXPECT_EQ(data.current_decoder, 1u);
        // The song fading out is overtaken: the reads move past it.
        EXPECT_TRUE(data.overtaken[0]);
        EXPECT_EQ(take_all(fake.peers.queue_rx), Strings{"Snapshot(-/-)"});

        handle_decoder_msg(decoder_event::SongEnded{"X"}, fake.comm, data, row.ends);
        EXPECT_EQ(take_all(fake.peers.queue_rx), Strings{"Snapshot(-/-)"});
        EXPECT_EQ(take_all(fake.peers.decoder_rx[row.ends]), Strings{"Activate"});
        EXPECT_EQ(data.current_decoder, row.cur_after);
        EXPECT_EQ(data.state(), PlayerState::Crossfading);

        // The song still sounding ends: the new one plays on alone.
        handle_decoder_msg(decoder_event::SongEnded{"Y"}, fake.comm, data, 1 - row.ends);
        EXPECT_EQ(data.state(), PlayerState::Playing);
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[0]).empty());
        EXPECT_TRUE(take_all(fake.peers.decoder_rx[1]).empty());
    }
}

// A song pushed after the queue ran out, while the last song still fades out, fades in over it;
// once the old song ends it is the playing song for every command.
TEST(ControllerCommands, SongPushedDuringTheLastFadeOutPlaysOnAsTheCurrentSong) {
    FakeEngine fake = make_fake_engine();
    ControllerData data = data_in(PlayerState::Playing, 0);
    handle_decoder_msg(decoder_event::StartCrossfade{}, fake.comm, data, 0);
    handle_decoder_msg(decoder_event::QueueEmpty{}, fake.comm, data, 1);
    EXPECT_EQ(data.state(), PlayerState::Idle);

    handle_player_msg(player_cmd::PushSong{item("B")}, fake.comm, data);
    EXPECT_EQ(data.state(), PlayerState::Crossfading);
    handle_decoder_msg(decoder_event::SongEnded{"A"}, fake.comm, data, 0);
    EXPECT_EQ(data.state(), PlayerState::Playing);
    (void)take_all(fake.peers.queue_rx);
    (void)take_all(fake.peers.decoder_rx[1]);

    handle_player_msg(player_cmd::Skip{}, fake.comm, data);
    EXPECT_EQ(take_all(fake.peers.decoder_rx[1]), Strings{"Skip"});
    EXPECT_EQ(take_all(fake.peers.queue_rx), Strings{"Snapshot(B/-)"});
    EXPECT_EQ(data.leaving[1], Leaving::Skip);
}

// A running loop hands each message to its handler until one of its five channels closes; then
// the controller's ends are dropped, so the player's commands find the channel closed.
TEST(ControllerLoop, DispatchesUntilAChannelCloses) {
    struct Row {
        const char* received;
        void (*close)(testing::Peers&);
        const char* error;
    };
    const Row rows[] = {
        {"Received message from player",
         [](testing::Peers& p) { p.player_tx = common::channel<PlayerControllerMsg>(1).first; },
         "Player to controller message channel closed"},
        {"Received message from writer",
         [](testing::Peers& p) { p.writer_tx = common::channel<WriterControllerMsg>(1).first; },
         "Writer to controller message channel closed"},
        {"Received message from decoder 1",
         [](testing::Peers& p) {
             p.decoder_tx[1] = common::channel<DecoderControllerMsg>(1).first;
         },
         "Decoder 1 to controller message channel closed"},
        {"Received message from decoder m",
         [](testing::Peers& p) {
             p.decoder_tx[2] = common::channel<DecoderControllerMsg>(1).first;
         },
         "Decoder 2 to controller message channel closed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        auto log = test_support::CaptureLogger::install();
        FakeEngine fake = make_fake_engine();
        testing::send_started_messages(fake.peers);
        auto player_tx = fake.peers.player_tx;
        std::thread controller([comm = std::move(fake.comm)]() mutable {
            run_controller_tasks(std::move(comm), ControllerData::create());
        });
        ASSERT_TRUE(fake.peers.started_rx.recv().has_value());

        ASSERT_TRUE(player_tx.try_send(player_cmd::PushSong{item("A")}));
        ASSERT_TRUE(fake.peers.decoder_rx[0].recv_until(common::Clock::now() + 5s).has_value());
        ASSERT_TRUE(fake.peers.writer_tx.try_send(writer_report::DecoderTimedOut{1}));
        EXPECT_TRUE(log->wait_for("Writer received decoder timeout message from decoder 1"));

        row.close(fake.peers);
        if (std::string(row.error).starts_with("Player")) player_tx = fake.peers.player_tx;
        controller.join();
        const long closed = record_index(*log, row.error);
        const long exited = record_index(*log, "Controller loop exited");
        EXPECT_GE(closed, 0);
        EXPECT_LT(closed, exited);
        EXPECT_EQ(log->records()[static_cast<std::size_t>(closed - 1)].message, row.received);
        auto refused = player_tx.try_send(player_cmd::Skip{});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, common::TrySendErrorKind::Closed);
    }
}

// With messages waiting on the command channel (branch 0) and the writer's (branch 1), a pass
// takes the writer's only when it starts at branch 1: one pass in five.
TEST(ControllerLoop, StartBranchIsDrawnUniformly) {
    constexpr std::size_t n = 1000;
    auto log = test_support::CaptureLogger::install();
    FakeEngine fake = make_fake_engine(n + 10);
    testing::send_started_messages(fake.peers);
    for (std::size_t k = 0; k < n; ++k) {
        // A pause while idle is only logged: each command is one cheap pass.
        ASSERT_TRUE(fake.peers.player_tx.try_send(player_cmd::Pause{}));
        ASSERT_TRUE(fake.peers.writer_tx.try_send(writer_report::Awake{}));
    }
    std::thread controller([comm = std::move(fake.comm)]() mutable {
        run_controller_tasks(std::move(comm), ControllerData::create());
    });
    fake.peers.writer_tx = common::channel<WriterControllerMsg>(1).first;
    controller.join();

    // Count the choices made while both channels still held messages.
    std::size_t players = 0, writers = 0;
    for (const auto& r : log->records()) {
        if (r.message == "Received message from player") ++players;
        if (r.message == "Received message from writer") ++writers;
        if (players == n || writers == n) break;
    }
    const double writer_share = static_cast<double>(writers) /
                                static_cast<double>(players + writers);
    EXPECT_GT(writer_share, 0.15);
    EXPECT_LT(writer_share, 0.25);
}

}  // namespace
}  // namespace vellplayer::player_backend
