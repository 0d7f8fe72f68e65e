// The decoder driven step by step on the test thread: a song's fades follow the frames it shaped
// (the harness's play_to), the volume ramp the instants set by hand.

#include <gtest/gtest.h>

#include <span>

#include <test_support/capture_logger.hpp>

#include "player_backend/decoder_test_access.hpp"
#include "player_backend/decoder_test_support.hpp"

namespace vellplayer::player_backend::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using DecoderAccess = DecoderTestAccess;

// Fade lengths in one command each, as the controller sends them.
void set_fades(DecoderHarness& h, Duration in, Duration out, Duration crossfade) {
    h.command(decoder_cmd::SetFadeIn{in});
    h.command(decoder_cmd::SetFadeOut{out});
    h.command(decoder_cmd::SetCrossfade{crossfade});
}

// A decoder playing one song of `duration` from t0, events and writer notices cleared.
void start_song(DecoderHarness& h, Duration duration, const std::string& title = "Song") {
    h.queue->with_lock(
        [&](queue::MediaQueue& q) { q.upcoming.push_back(fake_item(title, duration)); });
    h.at(0s);
    h.command(decoder_cmd::Activate{});
    ASSERT_EQ(h.events(), Strings{"SongStarted(" + title + ")"});
    ASSERT_EQ(h.writer_messages(), Strings{"Activate(44100, 2)"});
}

std::string title_or_none(const std::optional<MediaCore>& item) { return item ? item->title : "-"; }

// One point of a song's timeline: where the song stands (or, for the volume ramp, the clock), the
// level of the frame shaped there and what the controller heard since the row before.
struct TimelineRow {
    Duration at;
    int level;
    Strings events;
};

// Plays the current song to each row's position and checks the frame shaped there.
void expect_timeline(DecoderHarness& h, std::span<const TimelineRow> rows) {
    for (const TimelineRow& r : rows) {
        SCOPED_TRACE(r.at.count());
        h.play_to(r.at);
        EXPECT_EQ(h.shaped_level(), r.level);
        EXPECT_EQ(h.events(), r.events);
    }
}

Strings titles(const auto& items) {
    Strings out;
    for (const auto& item : items) out.push_back(item.title);
    return out;
}

TEST(DecoderActivation, TakesItsSongFromTheQueueSlot) {
    struct Row {
        const char* name;
        const char* current;
        const char* fading_in;
        Strings upcoming, history;
        bool previous;
        Strings events;  // what the controller hears
        const char* current_after;
        const char* fading_in_after;
        Strings upcoming_after, history_after;
    };
    // clang-format off
    const Row rows[] = {
        {"empty queue", nullptr, nullptr, {}, {}, false, {"QueueEmpty"}, "-", "-", {}, {}},
        {"next song", nullptr, nullptr, {"A", "B"}, {}, false, {"SongStarted(A)"}, "A", "-", {"B"}, {}},
        {"other decoder plays", "X", nullptr, {"A"}, {}, false, {"SongStarted(A)"}, "X", "A", {}, {}},
        {"both slots taken", "X", "Y", {"A"}, {}, false, {"SongStarted(Y)"}, "X", "Y", {"A"}, {}},
        {"previous song", nullptr, nullptr, {"A"}, {"H1", "H2"}, true, {"SongStarted(H2)"}, "H2", "-",
         {"A"}, {"H1"}},
        {"previous with empty history", nullptr, nullptr, {"A"}, {}, true, {"SongStarted(A)"}, "A",
         "-", {}, {}},
        {"previous with nothing", nullptr, nullptr, {}, {}, true, {"QueueEmpty"}, "-", "-", {}, {}},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DecoderHarness h(0);
        h.queue->with_lock([&](queue::MediaQueue& q) {
            if (r.current) q.current = fake_item(r.current, 10s);
            if (r.fading_in) q.fading_in = fake_item(r.fading_in, 10s);
            for (const auto& t : r.upcoming) q.upcoming.push_back(fake_item(t, 10s));
            for (const auto& t : r.history) q.history.push_back(fake_item(t, 10s));
        });
        if (r.previous) {
            h.command(decoder_cmd::ActivatePrevious{});
        } else {
            h.command(decoder_cmd::Activate{});
        }
        EXPECT_EQ(h.events(), r.events);
        const bool started = r.events[0] != "QueueEmpty";
        EXPECT_EQ(h.decoder().is_active(), started);
        EXPECT_EQ(h.writer_messages(), started ? Strings{"Activate(44100, 2)"} : Strings{});
        h.queue->with_lock([&](queue::MediaQueue& q) {
            EXPECT_EQ(title_or_none(q.current), r.current_after);
            EXPECT_EQ(title_or_none(q.fading_in), r.fading_in_after);
            EXPECT_EQ(titles(q.upcoming), r.upcoming_after);
            EXPECT_EQ(titles(q.history), r.history_after);
        });
    }
}

TEST(DecoderActivation, CommandsThatNeedAnotherStateAreIgnored) {
    DecoderHarness h(0);
    h.command(decoder_cmd::Pause{});
    h.command(decoder_cmd::Play{});
    h.command(decoder_cmd::RestartSong{});
    EXPECT_EQ(h.writer_messages(), Strings{});
    h.command(decoder_cmd::PreviousSong{});
    EXPECT_EQ(h.events(), Strings{"PreviousIgnored"});

    start_song(h, 10s, "A");
    h.command(decoder_cmd::PlayMsg{fake_item("Msg", 3s)});
    h.command(decoder_cmd::Activate{});
    h.command(decoder_cmd::ActivatePrevious{});
    EXPECT_EQ(h.events(), Strings{});
    EXPECT_EQ(h.writer_messages(), Strings{});
    auto [tx, rx] = common::oneshot<std::optional<Instant>>();
    h.command(decoder_cmd::GetCurrentSongStart{std::move(tx)});
    EXPECT_EQ(rx.recv(), std::optional<std::optional<Instant>>(h.t0()));
}

TEST(DecoderShaping, FadesShapeTheSongAndItEndsAfterItsLength) {
    DecoderHarness h(0);
    set_fades(h, 6s, 6s, 6s);
    start_song(h, 10s);
    const TimelineRow rows[] = {
        {0s, 0, {}},
        {3s, 5000, {}},
        // Both fade windows hold from 4 s to 6 s: the fade-in wins. The crossfade point (4 s)
        // is met at the first frame from it on, once.
        {5500ms, 9166, {"StartCrossfade"}},
        {8s, 3333, {}},
        // The frame at the song's length is still shaped: silence.
        {10s, 0, {}},
        // The next one begins after it: the song ends, and that frame is not sent.
        {10s + 1ns, DecoderHarness::ended, {"SongEnded(Song)"}},
    };
    expect_timeline(h, rows);
    EXPECT_FALSE(h.decoder().is_active());
    EXPECT_EQ(h.writer_messages(), Strings{"Deactivate"});
}

// The song's position is the sound it has made, whatever the clock says: a decoder that runs
// ahead of the card, or falls behind it, fades at the same frames.
TEST(DecoderShaping, FadesFollowTheFramesNotTheClock) {
    DecoderHarness h(0);
    set_fades(h, 1s, 1s, 1s);
    start_song(h, 10s);
    h.at(9s);
    EXPECT_EQ(h.shaped_level(), 0);
    h.play_to(500ms);
    h.at(1s);
    EXPECT_EQ(h.shaped_level(), 5000);
    h.play_to(9500ms);
    h.at(2s);
    EXPECT_EQ(h.shaped_level(), 5000);
}

TEST(DecoderShaping, VolumeRampEndsAtItsTargetWithOneReport) {
    DecoderHarness h(0);
    h.command(decoder_cmd::SetVolume{0.5f});
    EXPECT_EQ(h.events(), Strings{"VolumeFade"});  // idle: at once
    h.command(decoder_cmd::SetVolume{1.0f});
    h.events();
    set_fades(h, 0s, 0s, 0s);
    start_song(h, 100s);
    h.shaped_level();  // heard: a new volume ramps

    h.command(decoder_cmd::SetVolume{0.2f});
    const TimelineRow rows[] = {
        {1s, 6000, {}},
        {2s, 2000, {}},
        {2100ms, 2000, {"VolumeFade"}},
        {50s, 2000, {}},
    };
    for (const TimelineRow& r : rows) {
        SCOPED_TRACE(r.at.count());
        h.at(r.at);
        EXPECT_NEAR(h.shaped_level(), r.level, 1);
        EXPECT_EQ(h.events(), r.events);
    }
}

TEST(DecoderShaping, NewVolumeDuringARampStartsOverFromTheOldVolume) {
    DecoderHarness h(0);
    set_fades(h, 0s, 0s, 0s);
    start_song(h, 100s);
    h.shaped_level();
    h.command(decoder_cmd::SetVolume{0.2f});
    h.at(1s);
    EXPECT_NEAR(h.shaped_level(), 6000, 1);
    h.command(decoder_cmd::SetVolume{0.6f});
    EXPECT_EQ(h.shaped_level(), test_level);
    h.at(2s);
    EXPECT_NEAR(h.shaped_level(), 8000, 1);
    h.at(3100ms);
    EXPECT_NEAR(h.shaped_level(), 6000, 1);
    h.at(4s);
    EXPECT_NEAR(h.shaped_level(), 6000, 1);
    EXPECT_EQ(h.events(), Strings{"VolumeFade"});
}

// A song that has sent no block yet is not heard: it takes a new volume at once, so its first
// block comes at that level, and it answers at once with the request's number; once heard it
// ramps, and the answer at the ramp's end names the latest request.
TEST(DecoderShaping, SongNotYetHeardTakesAVolumeAtOnce) {
    DecoderHarness h(0);
    set_fades(h, 0s, 0s, 0s);
    start_song(h, 100s);
    h.command(decoder_cmd::SetVolume{0.2f, 7});
    auto answered = h.event_messages();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(std::get<decoder_event::VolumeFade>(answered[0]).request, 7u);
    EXPECT_EQ(h.shaped_level(), 2000);

    h.command(decoder_cmd::SetVolume{1.0f, 8});
    h.command(decoder_cmd::SetVolume{0.6f, 9});
    EXPECT_TRUE(h.events().empty());
    h.at(2100ms);
    EXPECT_EQ(h.shaped_level(), 6000);
    answered = h.event_messages();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(std::get<decoder_event::VolumeFade>(answered[0]).request, 9u);
}

// A decoder that stops sending frames takes its ramp's target at once and reports it, so a duck
// waiting for that report never waits for the music to come back.
TEST(DecoderShaping, RampEndsAtOnceWhenTheSongStops) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "clean up");
        DecoderHarness h(0);
        set_fades(h, 0s, 0s, 0s);
        start_song(h, 100s);
        h.shaped_level();
        h.command(decoder_cmd::SetVolume{0.5f});
        h.at(1s);
        h.command(pause ? ControllerDecoderMsg{decoder_cmd::Pause{}}
                        : ControllerDecoderMsg{decoder_cmd::CleanUp{}});
        EXPECT_EQ(h.events(), Strings{"VolumeFade"});
        h.writer_messages();
        h.at(60s);
        if (pause) {
            h.command(decoder_cmd::Play{});
        } else {
            h.queue->with_lock(
                [&](queue::MediaQueue& q) { q.upcoming.push_back(fake_item("B", 100s)); });
            h.command(decoder_cmd::Activate{});
        }
        h.events();
        EXPECT_EQ(h.shaped_level(), 5000);
        EXPECT_TRUE(h.events().empty());
    }
}

TEST(DecoderShaping, SkipPlacesTheSongAtItsFadeOut) {
    struct Row {
        const char* name;
        Duration fade_out, crossfade;
        std::vector<TimelineRow> steps;
    };
    const Row rows[] = {
        {"crossfade as long as the fade-out",
         6s,
         6s,
         {{20s, test_level, {"StartCrossfade"}},
          {23s, 5000, {}},
          {26s, 0, {}},
          {26s + 1ms, DecoderHarness::ended, {"SongEnded(Song)"}}}},
        {"crossfade shorter than the fade-out",
         6s,
         2s,
         {{20s, test_level, {}},
          {23s, 5000, {}},
          {24s, 3333, {"StartCrossfade"}},
          {25s, 1666, {}}}},
        // The frame at the skip stands at the song's length: still sent, the next one ends it.
        {"no fade-out",
         0s,
         6s,
         {{20s, test_level, {"StartCrossfade"}},
          {20s, DecoderHarness::ended, {"SongEnded(Song)"}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DecoderHarness h(0);
        set_fades(h, 0s, r.fade_out, r.crossfade);
        start_song(h, 100s);
        h.play_to(20s);
        h.command(decoder_cmd::Skip{});
        expect_timeline(h, r.steps);
    }
}

TEST(DecoderShaping, OnlyMusicDecodersAskForACrossfadeAndStepTheQueue) {
    struct Row {
        std::size_t id;
        Strings events;
        Strings history_after;
    };
    const Row rows[] = {
        {0, {"SongStarted(Msg)", "StartCrossfade", "SongEnded(Msg)"}, {"Music"}},
        {message_decoder, {"SongStarted(Msg)", "SongEnded(Msg)"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        DecoderHarness h(r.id);
        h.queue->with_lock([&](queue::MediaQueue& q) { q.current = fake_item("Music", 100s); });
        // A message shorter than the crossfade: its crossfade point is its start.
        set_fades(h, 0s, 0s, 6s);
        h.command(decoder_cmd::PlayMsg{fake_item("Msg", 4s)});
        for (Duration at :
             {Duration(0s), Duration(1s), Duration(2s), Duration(4s), Duration(4s + 1ms)}) {
            h.play_to(at);
            h.shaped_level();
        }
        EXPECT_EQ(h.events(), r.events);
        h.queue->with_lock(
            [&](queue::MediaQueue& q) { EXPECT_EQ(titles(q.history), r.history_after); });
    }
}

TEST(DecoderCommands, PauseKeepsTheRemainderAndResumeFadesInAgain) {
    DecoderHarness h(0);
    set_fades(h, 6s, 6s, 6s);
    start_song(h, 250s);
    h.play_to(100s);
    h.command(decoder_cmd::Pause{});
    EXPECT_FALSE(h.decoder().is_active());
    EXPECT_EQ(h.writer_messages(), Strings{"Pause"});
    // The time spent paused counts for nothing: 150 s are left.
    h.at(500s);
    h.command(decoder_cmd::Play{});
    EXPECT_EQ(h.writer_messages(), Strings{"Resume"});
    // Positions since the resume.
    const TimelineRow rows[] = {
        {0s, 0, {}},
        {3s, 5000, {}},
        {143900ms, test_level, {}},
        {144s, 10000, {"StartCrossfade"}},
        {147s, 5000, {}},
        {150s + 1ms, DecoderHarness::ended, {"SongEnded(Song)"}},
    };
    expect_timeline(h, rows);
}

TEST(DecoderCommands, PauseAfterTheSongRanPastItsLengthLeavesNothing) {
    auto logs = test_support::CaptureLogger::install();
    DecoderHarness h(0);
    start_song(h, 10s);
    // The frame at the song's length reaches past it.
    h.play_to(10s);
    EXPECT_EQ(h.shaped_level(), 0);
    h.events();
    h.command(decoder_cmd::Pause{});
    EXPECT_EQ(logs->count("Decoder 0 paused song with 0 seconds remaining"), 1u);
    h.command(decoder_cmd::Play{});
    // Paused in its fade-out, the song goes on from where it stood: past its length, so the
    // first frame ends it.
    EXPECT_EQ(h.shaped_level(), DecoderHarness::ended);
    EXPECT_EQ(h.events(), (Strings{"StartCrossfade", "SongEnded(Song)"}));
}

TEST(DecoderCommands, RestartPlaysTheFileAgainWhileTheSkipFadeGoesOn) {
    DecoderHarness h(0);
    set_fades(h, 0s, 6s, 0s);
    h.queue->with_lock(
        [&](queue::MediaQueue& q) { q.upcoming.push_back(fake_item("Song", 100s)); });
    h.command(decoder_cmd::Activate{});
    auto resets = [&] {
        int n = -1;
        h.queue->with_lock(
            [&](queue::MediaQueue& q) { n = *static_cast<FakeMedia&>(*q.current->media).resets; });
        return n;
    };
    const int after_start = resets();
    h.play_to(20s);
    h.command(decoder_cmd::Skip{});
    h.play_to(21s);
    h.command(decoder_cmd::RestartSong{});
    EXPECT_EQ(resets(), after_start + 1);
    EXPECT_EQ(DecoderAccess::frames_played(h.decoder()), 0u);
    // Two more seconds of sound: three into the skip's six-second fade.
    h.play_to(2s);
    EXPECT_EQ(h.shaped_level(), 5000);
    EXPECT_EQ(h.writer_messages(), Strings{"Activate(44100, 2)"});
}

// A restart re-arms the song's crossfade request: the restarted song asks again at its own
// crossfade point, and its request names a later count of song commands than the one before the
// restart, so the controller can tell the earlier one as stale.
TEST(DecoderCommands, RestartedSongAsksForTheNextSongAgain) {
    DecoderHarness h(0);
    set_fades(h, 0s, 0s, 1s);
    start_song(h, 10s);
    auto request_epoch = [&] {
        std::vector<std::uint32_t> epochs;
        for (const auto& msg : h.event_messages()) {
            if (const auto* r = std::get_if<decoder_event::StartCrossfade>(&msg)) {
                epochs.push_back(r->epoch);
            }
        }
        return epochs;
    };
    h.play_to(9500ms);
    const auto before = request_epoch();
    ASSERT_EQ(before.size(), 1u);
    h.command(decoder_cmd::RestartSong{});
    h.play_to(5s);
    EXPECT_TRUE(request_epoch().empty());
    h.play_to(9500ms);
    const auto after = request_epoch();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0], before[0]);
}

TEST(DecoderCommands, PreviousSongEndsWithTheSongBackInFront) {
    DecoderHarness h(0);
    set_fades(h, 0s, 1s, 0s);
    start_song(h, 100s, "A");
    h.play_to(10s);
    h.command(decoder_cmd::PreviousSong{});
    h.play_to(11s + 1ms);
    h.shaped_level();
    // A crossfade of 0 s is never reached before the fade ends: the request comes with the end.
    EXPECT_EQ(h.events(), (Strings{"StartCrossfade", "SongEnded(A)"}));
    h.queue->with_lock([&](queue::MediaQueue& q) {
        EXPECT_EQ(titles(q.upcoming), Strings{"A"});
        EXPECT_FALSE(q.current);
    });
    // The next song end is an ordinary one again.
    h.command(decoder_cmd::Activate{});
    h.command(decoder_cmd::Skip{});
    h.play_to(1s + 1ms);
    h.shaped_level();
    h.queue->with_lock([&](queue::MediaQueue& q) {
        EXPECT_EQ(titles(q.history), Strings{"A"});
        EXPECT_TRUE(q.upcoming.empty());
    });
}

TEST(DecoderCommands, StartInstantRequestNobodyWaitsForFails) {
    auto logs = test_support::CaptureLogger::install();
    DecoderHarness h(0);
    auto [tx, rx] = common::oneshot<std::optional<Instant>>();
    { auto gone = std::move(rx); }
    auto handled = DecoderAccess::handle_controller_msg(
        h.decoder(), decoder_cmd::GetCurrentSongStart{std::move(tx)});
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error(), DecoderError::StartReplyDropped);
    EXPECT_EQ(logs->count("Failed to send current song start on oneshot"), 1u);
}

TEST(DecoderCommands, SettingsAreLoggedInTheirDisplayForms) {
    auto logs = test_support::CaptureLogger::install();
    DecoderHarness h(1);
    h.command(decoder_cmd::SetFadeIn{2500ms});
    h.command(decoder_cmd::SetFadeOut{500ms});
    h.command(decoder_cmd::SetCrossfade{6s});
    h.command(decoder_cmd::SetVolume{0.5f});
    for (const char* line :
         {"Decoder 1 setting fade in to 2.5s", "Decoder 1 setting fade out to 500ms",
          "Decoder 1 setting crossfade to 6s", "Decoder 1 setting volume to 0.5"}) {
        EXPECT_EQ(logs->count(line), 1u) << line;
    }
}

}  // namespace
}  // namespace vellplayer::player_backend::testing
