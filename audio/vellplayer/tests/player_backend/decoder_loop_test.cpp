// The decoder on its own thread: start-up, the race of commands against frames, and the ways
// its loop ends.

#include <gtest/gtest.h>

#include <test_support/capture_logger.hpp>

#include "player_backend/decoder_test_support.hpp"

namespace vellplayer::player_backend::testing {
namespace {

using namespace std::chrono_literals;

struct ThreadedDecoder {
    explicit ThreadedDecoder(std::size_t id) {
        auto [ctl_tx, ctl_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
        auto [cmd_tx, cmd_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
        auto [wr_tx, wr_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
        commands.emplace(std::move(cmd_tx));
        events.emplace(std::move(ctl_rx));
        writer.emplace(std::move(wr_rx));
        task = spawn_decoder(
            DecoderChannels{id, std::move(ctl_tx), std::move(cmd_rx), std::move(wr_tx), queue});
    }
    ~ThreadedDecoder() {
        commands.reset();
        writer.reset();
        task.join();
    }

    std::optional<DecoderControllerMsg> next_event() {
        auto msg = events->recv_until(Clock::now() + 10s);
        if (!msg) return std::nullopt;
        return std::move(*msg);
    }

    queue::EngineQueueHandle queue = std::make_shared<queue::EngineQueue>();
    std::optional<common::Sender<ControllerDecoderMsg>> commands;
    std::optional<common::Receiver<DecoderControllerMsg>> events;
    std::optional<common::Receiver<DecoderWriterMsg>> writer;
    common::JoinHandle task;
};

TEST(DecoderLoop, AnnouncesItselfAndEndsWhenTheControllerGoes) {
    auto logs = test_support::CaptureLogger::install();
    ThreadedDecoder d(1);
    auto started = d.next_event();
    ASSERT_TRUE(started);
    EXPECT_EQ(name(*started), "Started");
    d.commands.reset();
    d.task.join();
    EXPECT_EQ(logs->count("Starting decoder 1 core loop"), 1u);
    EXPECT_EQ(logs->count("Controller disconnected from decoder 1"), 1u);
    EXPECT_EQ(logs->count("Decoder 1 core loop exited"), 1u);
}

TEST(DecoderLoop, EndsWhenTheWriterGoesWhilePlaying) {
    auto logs = test_support::CaptureLogger::install();
    ThreadedDecoder d(0);
    d.queue->with_lock([](queue::MediaQueue& q) { q.upcoming.push_back(fake_item("A", 100s)); });
    ASSERT_TRUE(d.commands->send(decoder_cmd::Activate{}));
    auto first = d.writer->recv_until(Clock::now() + 10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(name(*first), "Activate(44100, 2)");
    d.writer.reset();
    d.task.join();
    EXPECT_EQ(logs->count("Failed to send frame to writer"), 1u);
    EXPECT_EQ(logs->count("Failed to process frame"), 1u);
    EXPECT_EQ(logs->count("Decoder 0 core loop exited"), 1u);
}

TEST(DecoderLoop, SongEndsWhenItsFileRunsOut) {
    ThreadedDecoder d(0);
    d.queue->with_lock([](queue::MediaQueue& q) { q.upcoming.push_back(fake_item("A", 100s, 3)); });
    ASSERT_TRUE(d.commands->send(decoder_cmd::Activate{}));
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        auto e = d.next_event();
        ASSERT_TRUE(e);
        seen.push_back(name(*e));
    }
    // The file ran out long before the crossfade point: the song still asks for the next one.
    EXPECT_EQ(seen, (std::vector<std::string>{"Started", "SongStarted(A)", "Sounding",
                                              "StartCrossfade", "SongEnded(A)"}));
    std::vector<std::string> frames;
    // The writer hears of the end after the controller does.
    while (frames.size() < 5) {
        auto m = d.writer->recv_until(Clock::now() + 10s);
        ASSERT_TRUE(m.has_value());
        frames.push_back(name(*m));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"Activate(44100, 2)", "Data", "Data", "Data",
                                                "Deactivate"}));
}

// A song's first block can take seconds to read (a slow card behind a huge tag). What the
// controller sent meanwhile is taken before that block is shaped: a volume makes the block come at
// that level, and a command that replaced the song drops the block.
TEST(DecoderLoop, CommandsSentWhileTheFirstBlockIsReadComeFirst) {
    struct Row {
        const char* name;
        ControllerDecoderMsg (*meanwhile)();
        std::vector<std::string> events;  // after SongStarted
        std::vector<std::string> writer;  // after Activate
        int first_sample;
    };
    const Row rows[] = {
        {"volume",
         [] -> ControllerDecoderMsg {
             return decoder_cmd::SetVolume{0.2f, 5};
         },
         {"VolumeFade", "Sounding"},
         {"Data"},
         2000},
        {"clean up",
         [] -> ControllerDecoderMsg { return decoder_cmd::CleanUp{}; },
         {},
         {"Deactivate"},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto gate = std::make_shared<DecodeGate>();
        ThreadedDecoder d(0);
        struct OpenGate {
            DecodeGate& gate;
            ~OpenGate() { gate.release(1000000); }
        } open_at_end{*gate};
        d.queue->with_lock([&](queue::MediaQueue& q) {
            q.upcoming.push_back(fake_item("A", 100s, 1000000, gate));
        });
        ASSERT_TRUE(d.commands->send(decoder_cmd::SetFadeIn{0s}));
        ASSERT_TRUE(d.commands->send(decoder_cmd::Activate{}));
        ASSERT_TRUE(gate->wait_entered(1));
        // In the channel before the decode ends.
        ASSERT_TRUE(d.commands->send(row.meanwhile()));
        gate->release(1);
        std::vector<std::string> events;
        for (std::size_t k = 0; k < 2 + row.events.size(); ++k) {
            auto e = d.next_event();
            ASSERT_TRUE(e);
            events.push_back(name(*e));
            if (const auto* s = std::get_if<decoder_event::Sounding>(&*e)) {
                EXPECT_EQ(s->request, 5u);
            }
        }
        std::vector<std::string> expected{"Started", "SongStarted(A)"};
        expected.insert(expected.end(), row.events.begin(), row.events.end());
        EXPECT_EQ(events, expected);
        auto activate = d.writer->recv_until(Clock::now() + 10s);
        ASSERT_TRUE(activate.has_value());
        auto next = d.writer->recv_until(Clock::now() + 10s);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(name(*next), row.writer[0]);
        if (const auto* data = std::get_if<block_msg::Data>(&*next)) {
            EXPECT_EQ(data->frame.at(0), row.first_sample);
        }
    }
}

// A decode cannot be abandoned, so a command that arrives during one is taken right after it,
// before the next decode begins.
TEST(DecoderLoop, CommandWaitsForAtMostOneDecode) {
    auto gate = std::make_shared<DecodeGate>();
    ThreadedDecoder d(0);
    // Opens the gate before the decoder is joined, also when an assertion ends the test early.
    struct OpenGate {
        DecodeGate& gate;
        ~OpenGate() { gate.release(1000000); }
    } open_at_end{*gate};
    d.queue->with_lock(
        [&](queue::MediaQueue& q) { q.upcoming.push_back(fake_item("A", 100s, 1000000, gate)); });
    ASSERT_TRUE(d.commands->send(decoder_cmd::Activate{}));
    for (std::size_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(gate->wait_entered(round));
        auto [tx, rx] = common::oneshot<std::optional<Instant>>();
        ASSERT_TRUE(d.commands->send(decoder_cmd::GetCurrentSongStart{std::move(tx)}));
        gate->release(1);
        auto start = rx.recv_until(Clock::now() + 10s);
        ASSERT_TRUE(start.has_value()) << "the command waited behind a second decode";
        EXPECT_TRUE(start->has_value());
        while (d.writer->try_recv()) {
        }
    }
}

}  // namespace
}  // namespace vellplayer::player_backend::testing
