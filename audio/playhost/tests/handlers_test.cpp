#include "handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <test_support/capture_logger.hpp>

#include "fake_player.hpp"

namespace playhost {
namespace {

using namespace std::chrono_literals;
using common::log::Level;
using testing::FakePlayer;
using test_support::CaptureLogger;

struct CommandRow {
    Method method;
    Argument argument;
    const char* engine_call;
    const char* record;
};

const CommandRow command_rows[] = {
    {Method::SetVolume, 0.5, "set_volume(0.5)", "Volume set to 0.5 from dbus"},
    {Method::SetVolume, 1.0, "set_volume(1)", "Volume set to 1 from dbus"},
    // no upper bound but the float's: loud volumes reach the engine unchanged
    {Method::SetVolume, 2.5, "set_volume(2.5)", "Volume set to 2.5 from dbus"},
    {Method::SetVolume, 3.4028235e38, "set_volume(3.4028235e+38)",
     "Volume set to 340282350000000000000000000000000000000 from dbus"},  // rounds to FLT_MAX
    {Method::SetDuckingVolume, 0.0, "set_ducking_volume(0)", "Ducking volume set to 0 from dbus"},
    {Method::SetVolume, 0.1, "set_volume(0.1)",
     "Volume set to 0.1 from dbus"},  // narrowed to float
    {Method::SetDuckingVolume, 0.2, "set_ducking_volume(0.2)",
     "Ducking volume set to 0.2 from dbus"},
    {Method::SkipSong, {}, "skip_song", "Song skipped from dbus"},
    {Method::Pause, {}, "pause", "Paused from dbus"},
    {Method::Play, {}, "play", "Resumed from dbus"},
    {Method::RestartSong, {}, "restart_song", "Song restarted from dbus"},
    {Method::PreviousSong, {}, "previous_song", "Previous song from dbus"},
    {Method::ClearQueue, {}, "clear_queue", "Queue cleared from dbus"},
    {Method::SetFadeIn, 3U, "set_fade_in(3000000000ns)", "Fade in set to 3 from dbus"},
    {Method::SetFadeOut, 0U, "set_fade_out(0ns)", "Fade out set to 0 from dbus"},
    {Method::SetCrossFade, 4294967295U, "set_crossfade(4294967295000000000ns)",
     "Cross fade set to 4294967295 from dbus"},
};

TEST(Handlers, CommandsCallTheEngineThenLogAndReturnEmpty) {
    for (const CommandRow& r : command_rows) {
        SCOPED_TRACE(r.record);
        auto log = CaptureLogger::install();
        FakePlayer player;
        EXPECT_EQ(handle_call(player, r.method, r.argument), Reply(EmptyReply{}));
        EXPECT_EQ(player.calls(), std::vector<std::string>{r.engine_call});
        ASSERT_EQ(log->records().size(), 1U);
        EXPECT_EQ(log->records()[0].level, Level::Debug);
        EXPECT_EQ(log->records()[0].target, "playhost");
        EXPECT_EQ(log->records()[0].message, r.record);
    }
}

TEST(Handlers, RefusedCommandsAnswerAnErrorAndLogNothing) {
    struct Row {
        PlayerError::Kind kind;
        const char* name;
    };
    const Row kinds[] = {
        {PlayerError::Kind::MessageBufferFull, "org.velloran.player.Error.MessageBufferFull"},
        {PlayerError::Kind::ControllerDisconnected,
         "org.velloran.player.Error.ControllerDisconnected"},
    };
    for (const Row& k : kinds) {
        for (const CommandRow& r : command_rows) {
            SCOPED_TRACE(std::string(k.name) + " " + r.engine_call);
            auto log = CaptureLogger::install();
            FakePlayer player;
            player.refuse_commands = k.kind;
            const Reply reply = handle_call(player, r.method, r.argument);
            ASSERT_TRUE(std::holds_alternative<ErrorReply>(reply));
            EXPECT_EQ(std::get<ErrorReply>(reply).name, k.name);
            EXPECT_FALSE(std::get<ErrorReply>(reply).message.empty());
            EXPECT_TRUE(log->records().empty());
        }
    }
}

// A volume that is no finite number of 0 or more as a 32-bit float is refused with the reason,
// before the engine hears of it.
TEST(Handlers, VolumesThatAreNoFiniteNonNegativeFloatAreRefused) {
    struct Row {
        double volume;
        const char* message;
    };
    const Row rows[] = {
        {std::numeric_limits<double>::quiet_NaN(), "Invalid volume nan: not a number"},
        {std::numeric_limits<double>::infinity(), "Invalid volume inf: infinite"},
        {-std::numeric_limits<double>::infinity(), "Invalid volume -inf: infinite"},
        {-5.0, "Invalid volume -5: negative"},
        {-1e-300, "Invalid volume -1e-300: negative"},
        {1e300, "Invalid volume 1e+300: too large for a 32-bit float"},
        // FLT_MAX and half its last step: the first double that rounds to the float's infinity
        {3.4028235677973366e38, "Invalid volume 3.4028235677973366e+38: too large"},
    };
    for (const Method method : {Method::SetVolume, Method::SetDuckingVolume}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.message);
            auto log = CaptureLogger::install();
            FakePlayer player;
            const Reply reply = handle_call(player, method, r.volume);
            ASSERT_TRUE(std::holds_alternative<ErrorReply>(reply));
            const ErrorReply& error = std::get<ErrorReply>(reply);
            EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.InvalidArgs");
            EXPECT_TRUE(error.message.starts_with(r.message)) << error.message;
            EXPECT_TRUE(player.calls().empty());
            EXPECT_TRUE(log->records().empty());
        }
    }
}

TEST(Handlers, VolumeReadsTraceFirstAndWidenTheFloat) {
    auto log = CaptureLogger::install();
    FakePlayer player;
    EXPECT_EQ(handle_call(player, Method::GetVolume, {}), Reply(1.0));
    EXPECT_EQ(handle_call(player, Method::GetDuckingVolume, {}), Reply(static_cast<double>(0.2F)));
    player.refuse_reads = PlayerError::Kind::PoisonedMutex;
    const Reply poisoned = handle_call(player, Method::GetVolume, {});
    ASSERT_TRUE(std::holds_alternative<ErrorReply>(poisoned));
    EXPECT_EQ(std::get<ErrorReply>(poisoned).name, "org.velloran.player.Error.PoisonedMutex");

    std::vector<std::string> messages;
    for (const auto& r : log->records()) {
        EXPECT_EQ(r.level, Level::Trace);
        messages.push_back(r.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Getting volume for dbus",
                                                  "Getting ducking volume for dbus",
                                                  "Getting volume for dbus"}));
}

TEST(Handlers, SongReads) {
    struct Row {
        std::expected<std::string, QueueError> engine;
        const char* reply;
        std::optional<std::string> record;  // after "Current song for dbus: "
    };
    const Row rows[] = {
        {std::unexpected(QueueError::NoCurrentSong), "", std::nullopt},
        {std::unexpected(QueueError::PoisonedMutex), "", std::nullopt},
        {std::string("/opt/media/audio/a.mp3"), "/opt/media/audio/a.mp3", "/opt/media/audio/a.mp3"},
        {std::string("/opt/media/audio/\xff.mp3"), "", ""},  // not UTF-8: sent and logged empty
        // U+FFFE, a noncharacter: valid UTF-8 that sd-bus refuses to send
        {std::string("/opt/media/audio/\xef\xbf\xbe.mp3"), "", ""},
    };
    for (const Row& r : rows) {
        for (const Method method : {Method::GetCurrentSong, Method::GetNextSong}) {
            const bool current = method == Method::GetCurrentSong;
            SCOPED_TRACE(std::string(current ? "current " : "next ") + r.reply);
            auto log = CaptureLogger::install();
            FakePlayer player;
            (current ? player.current : player.next) = r.engine;
            EXPECT_EQ(handle_call(player, method, {}), Reply(std::string(r.reply)));
            if (!r.record) {
                EXPECT_TRUE(log->records().empty());
                continue;
            }
            ASSERT_EQ(log->records().size(), 1U);
            EXPECT_EQ(log->records()[0].level, Level::Debug);
            EXPECT_EQ(log->records()[0].message,
                      (current ? "Current song for dbus: " : "Next song for dbus: ") + *r.record);
        }
    }
}

// PushSong and PlayMsg as the service runs them: the item built on a worker (a song titled by its
// tag, a message titled "TestMsg"), then, in the call's turn, the engine command.
TEST(Handlers, BuiltItemsReachTheEngine) {
    struct Row {
        Method method;
        std::vector<std::string> calls;
        std::vector<std::pair<Level, std::string>> records;
    };
    const Row rows[] = {
        {Method::PushSong,
         {"build(/music/a.mp3, -)", "push_song(tag of /music/a.mp3)"},
         {{Level::Debug, "Song pushed from dbus"}}},
        {Method::PlayMsg,
         {"build(/music/a.mp3, TestMsg)", "play_msg(TestMsg)"},
         {{Level::Trace, "Built MediaCore for message at: /music/a.mp3"},
          {Level::Debug, "Msg played from dbus"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.calls.back());
        auto log = CaptureLogger::install();
        FakePlayer player;
        BuildOutcome built = build_call_item(player, r.method, "/music/a.mp3");
        ASSERT_TRUE(std::holds_alternative<BuiltItem>(built));
        EXPECT_TRUE(log->records().empty());  // nothing is said before the engine has it
        EXPECT_EQ(push_built_item(player, std::move(std::get<BuiltItem>(built)),
                                  common::Clock::now() + 5s),
                  Reply(EmptyReply{}));
        EXPECT_EQ(player.calls(), r.calls);
        std::vector<std::pair<Level, std::string>> records;
        for (const auto& record : log->records())
            records.emplace_back(record.level, record.message);
        EXPECT_EQ(records, r.records);
    }
}

// The engine command of a built item waits out a full command channel until the call's deadline;
// only a channel still full then, or a closed one, is answered with the refusal.
TEST(Handlers, BuiltItemWaitsForRoomUntilTheDeadline) {
    using Kind = PlayerError::Kind;
    struct Row {
        const char* name;
        Method method;
        int full_tries;            // tries that find the channel full
        std::optional<Kind> then;  // the answer to the tries after those; none: taken
        std::chrono::milliseconds time_left;
        const char* error;  // the reply's error name; nullptr: success
        std::size_t tries;  // 0: at least two, as many as fit before the deadline
        std::vector<const char*> records;
    };
    const Row rows[] = {
        {"room at once",
         Method::PushSong,
         0,
         std::nullopt,
         0ms,
         nullptr,
         1,
         {"Song pushed from dbus"}},
        {"room after three full tries",
         Method::PushSong,
         3,
         std::nullopt,
         5s,
         nullptr,
         4,
         {"Song pushed from dbus"}},
        {"a message, room after three full tries",
         Method::PlayMsg,
         3,
         std::nullopt,
         5s,
         nullptr,
         4,
         {"Built MediaCore for message at: /music/a.mp3", "Msg played from dbus"}},
        {"full until the deadline",
         Method::PushSong,
         1'000'000,
         std::nullopt,
         50ms,
         "org.velloran.player.Error.MessageBufferFull",
         0,
         {}},
        {"no time left",
         Method::PushSong,
         1'000'000,
         std::nullopt,
         0ms,
         "org.velloran.player.Error.MessageBufferFull",
         1,
         {}},
        {"closed",
         Method::PushSong,
         0,
         Kind::ControllerDisconnected,
         5s,
         "org.velloran.player.Error.ControllerDisconnected",
         1,
         {}},
        {"closed while waiting",
         Method::PushSong,
         2,
         Kind::ControllerDisconnected,
         5s,
         "org.velloran.player.Error.ControllerDisconnected",
         3,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto log = CaptureLogger::install();
        FakePlayer player;
        player.refuse_commands = r.then;
        BuildOutcome built = build_call_item(player, r.method, "/music/a.mp3");
        ASSERT_TRUE(std::holds_alternative<BuiltItem>(built));
        player.fill_channel_for(r.full_tries);
        const auto start = common::Clock::now();
        const Reply reply = push_built_item(player, std::move(std::get<BuiltItem>(built)),
                                            start + r.time_left);

        if (r.error == nullptr) {
            EXPECT_EQ(reply, Reply(EmptyReply{}));
        } else {
            ASSERT_TRUE(std::holds_alternative<ErrorReply>(reply));
            EXPECT_EQ(std::get<ErrorReply>(reply).name, r.error);
        }
        // The same item is offered on every try; the first call is the build.
        const std::string offer = r.method == Method::PlayMsg ? "play_msg(TestMsg)"
                                                              : "push_song(tag of /music/a.mp3)";
        std::vector<std::string> offers = player.calls();
        offers.erase(offers.begin());
        if (r.tries == 0) {
            EXPECT_GE(offers.size(), 2U);
            EXPECT_GE(common::Clock::now() - start, r.time_left);
        } else {
            EXPECT_EQ(offers.size(), r.tries);
        }
        EXPECT_EQ(std::count(offers.begin(), offers.end(), offer),
                  static_cast<std::ptrdiff_t>(offers.size()));
        std::vector<std::string> records;
        for (const auto& record : log->records()) records.push_back(record.message);
        EXPECT_EQ(records, std::vector<std::string>(r.records.begin(), r.records.end()));
    }
}

// The pauses between the tries of a command that finds the channel full double from 1 ms and stop
// at 16 ms: once the engine makes room, the held command and every one queued behind it follow
// within 16 ms, however long the channel was full before.
TEST(Handlers, RetryPausesDoubleUpTo16Ms) {
    const std::pair<unsigned, std::chrono::milliseconds> rows[] = {
        {0, 1ms}, {1, 2ms}, {2, 4ms}, {3, 8ms}, {4, 16ms}, {5, 16ms}, {6, 16ms}, {1'000, 16ms}};
    for (const auto& [tries, pause] : rows) {
        SCOPED_TRACE(tries);
        EXPECT_EQ(retry_pause(tries), pause);
    }
}

// A path the builder refuses is answered with the builder's text, and logged: PushSong as a
// warning, PlayMsg as an error. Nothing reaches the engine.
TEST(Handlers, UnbuildablePathAnswersTheBuildersText) {
    struct Row {
        Method method;
        Level level;
        const char* record;
    };
    const Row rows[] = {
        {Method::PushSong, Level::Warn,
         "Could not build media core at path: /x/\xef\xbf\xbd.wav - The path /x/\xef\xbf\xbd.wav "
         "is not a valid file type"},
        {Method::PlayMsg, Level::Error,
         "Could not build MediaCore for message at: /x/\xef\xbf\xbd.wav - The path "
         "/x/\xef\xbf\xbd.wav is not a valid file type"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.record);
        auto log = CaptureLogger::install();
        FakePlayer player;
        player.build_error = "The path /x/\xef\xbf\xbd.wav is not a valid file type";
        const BuildOutcome built = build_call_item(player, r.method, "/x/\xff.wav");
        ASSERT_TRUE(std::holds_alternative<ErrorReply>(built));
        EXPECT_EQ(std::get<ErrorReply>(built),
                  (ErrorReply{"org.velloran.player.Error.MediaCore", *player.build_error}));
        EXPECT_EQ(player.calls().size(), 1U);  // the build only
        ASSERT_EQ(log->records().size(), 1U);
        EXPECT_EQ(log->records()[0].level, r.level);
        EXPECT_EQ(log->records()[0].message, r.record);
    }
}

}  // namespace
}  // namespace playhost
