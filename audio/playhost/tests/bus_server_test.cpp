#include "bus_server.hpp"

#include <systemd/sd-bus.h>

#include <functional>
#include <future>
#include <latch>
#include <thread>

#include <common/process.hpp>
#include <common/sdbus_error.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <test_support/capture_logger.hpp>
#include <test_support/private_bus.hpp>

#include "fake_player.hpp"
#include "introspection.hpp"
#include "test_client.hpp"

namespace playhost {
namespace {

using common::sdbus::MessagePtr;
using testing::FakePlayer;

using testing::Append;
using testing::args;
using testing::CallResult;

// The player object served on a private bus by a bus thread of the test, over a fake engine.
class BusServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = test_support::CaptureLogger::install();
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_system(&raw), 0);
        client_.reset(raw);
    }

    void start(std::unique_ptr<FakePlayer> fake = std::make_unique<FakePlayer>()) {
        fake_ = fake.get();
        std::promise<std::string> ready;
        auto name = ready.get_future();
        thread_ = std::thread([this, stopped = stopped_.get(), fake = std::move(fake),
                               ready = std::move(ready)]() mutable {
            auto server = BusServer::connect(std::move(fake), workers_);
            if (!server) {
                ready.set_value("");
                return;
            }
            server_ = server->get();
            ready.set_value((*server)->unique_name());
            (*server)->run();
            // The loop can end as soon as stop() has set its flag, while stop() still writes to
            // the server's eventfd: the server is destroyed only once stop() has returned.
            stopped->wait();
        });
        name_ = name.get();
        ASSERT_FALSE(name_.empty());
    }

    void TearDown() override { stop(); }

    // Ends the server started last, so that a test may start another.
    void stop() {
        if (server_ != nullptr) server_->stop();
        stopped_->count_down();
        if (thread_.joinable()) thread_.join();
        server_ = nullptr;
        fake_ = nullptr;
        stopped_ = std::make_unique<std::latch>(1);
    }

    // The replies of calls sent without waiting, in the order they came.
    struct ReplyLog {
        std::vector<std::string> names;   // the member of each call answered
        std::vector<std::string> errors;  // the error names among them
    };
    struct Sent {
        ReplyLog* replies;
        std::string member;
    };
    // Sends a call to the player interface without waiting for its reply.
    void send(ReplyLog& replies, const char* member, const Append& append = {}) {
        sd_bus_message* raw = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client_.get(), &raw, name_.c_str(),
                                                 "/org/velloran/player", "org.velloran.player",
                                                 member),
                  0);
        MessagePtr m(raw);
        if (append) append(raw);
        sent_.push_back(std::make_unique<Sent>(Sent{&replies, member}));
        auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
            const auto* sent = static_cast<Sent*>(userdata);
            sent->replies->names.push_back(sent->member);
            if (const sd_bus_error* e = sd_bus_message_get_error(reply))
                sent->replies->errors.emplace_back(e->name);
            return 0;
        };
        ASSERT_GE(sd_bus_call_async(client_.get(), nullptr, raw, on_reply, sent_.back().get(),
                                    10'000'000),
                  0);
    }
    // Serves the client connection until `n` replies have come, for up to 10 s.
    bool wait_for_replies(const ReplyLog& replies, std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (replies.names.size() < n && std::chrono::steady_clock::now() < deadline) {
            if (sd_bus_process(client_.get(), nullptr) == 0) sd_bus_wait(client_.get(), 100'000);
        }
        return replies.names.size() >= n;
    }

    CallResult call(const char* iface, const char* member, const Append& append = {},
                    const char* path = "/org/velloran/player") {
        return testing::call_method(client_.get(), name_, path, iface, member, append);
    }
    CallResult call_player(const char* member, const Append& append = {}) {
        return call("org.velloran.player", member, append);
    }

    std::shared_ptr<test_support::CaptureLogger> log_;
    test_support::PrivateBus bus_daemon_;
    WorkerPool workers_{2};  // outlives the servers
    common::sdbus::BusPtr client_;
    FakePlayer* fake_ = nullptr;  // owned by the server
    BusServer* server_ = nullptr;
    std::unique_ptr<std::latch> stopped_ = std::make_unique<std::latch>(1);
    std::vector<std::unique_ptr<Sent>> sent_;  // what the reply callbacks of send() point to
    std::thread thread_;
    std::string name_;
};

TEST_F(BusServerTest, IntrospectionGivesTheDocument) {
    start();
    const CallResult r = call("org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_EQ(r.error_name, "");
    EXPECT_EQ(r.read_string(), introspection_document());
}

TEST_F(BusServerTest, MembersMatchExactly) {
    start();
    for (const char* member : {"getvolume", "GetVolumes", "Skipsong", "Introspect"}) {
        SCOPED_TRACE(member);
        const CallResult r = call_player(member);
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.UnknownMethod");
        EXPECT_EQ(r.error_message, std::string("Unknown method '") + member + "'");
    }
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(BusServerTest, ArgumentsMustBeExactlyTheDeclaredType) {
    start();
    struct Row {
        const char* member;
        Append append;
        const char* received;
    };
    const Row rows[] = {
        {"SetVolume", args("s", "loud"), "s"},
        {"SetVolume", args("dd", 0.5, 0.5), "dd"},
        {"SetVolume", {}, ""},
        {"SetFadeIn", args("i", 3), "i"},
        {"SetCrossFade", args("t", std::uint64_t{3}), "t"},
        {"PushSong", args("o", "/a"), "o"},
        {"PlayMsg", args("ss", "/a", "/b"), "ss"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.member) + " " + r.received);
        const CallResult result = call_player(r.member, r.append);
        EXPECT_EQ(result.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_NE(result.error_message.find(std::string("'") + r.received + "'"), std::string::npos)
            << result.error_message;
    }
    EXPECT_TRUE(fake_->calls().empty());
    EXPECT_TRUE(log_->records().empty());
}

// A path holding a Unicode noncharacter is valid UTF-8 that the bus daemon passes on and sd-bus
// will not read (nor send: the call comes from libdbus's dbus-send). The reply says so, instead of
// claiming that the signature is wrong.
TEST_F(BusServerTest, StringHoldingANoncharacterIsRefusedWithTheReason) {
    start();
    for (const char* member : {"PushSong", "PlayMsg"}) {
        for (const char* noncharacter : {"\xef\xbf\xbe", "\xef\xb7\x90", "\xf0\x9f\xbf\xbf"}) {
            SCOPED_TRACE(std::string(member) + " " + noncharacter);
            const auto out = common::run_process(
                {"dbus-send", "--system", "--print-reply", "--dest=" + name_,
                 "/org/velloran/player", std::string("org.velloran.player.") + member,
                 std::string("string:/music/a") + noncharacter + ".mp3"});
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(out->stderr_bytes,
                      std::string("Error org.freedesktop.DBus.Error.InvalidArgs: Invalid argument "
                                  "to call ") +
                          member +
                          "(): the string holds a Unicode noncharacter (U+FDD0 to U+FDEF, "
                          "U+FFFE, U+FFFF or the last two code points of another plane), which "
                          "this service cannot read\n");
        }
    }
    EXPECT_TRUE(fake_->calls().empty());
    EXPECT_TRUE(log_->records().empty());
}

TEST_F(BusServerTest, CallsReachTheHandlersAndStrayArgumentsAreIgnored) {
    start();
    EXPECT_EQ(call_player("SetVolume", args("d", 0.5)).error_name, "");
    EXPECT_EQ(call_player("SetFadeOut", args("u", 4U)).error_name, "");
    EXPECT_EQ(call_player("SkipSong", args("s", "stray")).error_name, "");
    const CallResult volume = call_player("GetVolume", args("i", 7));
    ASSERT_EQ(volume.error_name, "");
    EXPECT_EQ(volume.read_double(), 1.0);
    const CallResult ducking = call_player("GetDuckingVolume");
    ASSERT_EQ(ducking.error_name, "");
    EXPECT_EQ(ducking.read_double(), static_cast<double>(0.2F));
    const CallResult song = call_player("GetCurrentSong");
    ASSERT_EQ(song.error_name, "");
    EXPECT_EQ(song.read_string(), "");
    EXPECT_EQ(fake_->calls(), (std::vector<std::string>{
                                  "set_volume(0.5)", "set_fade_out(4000000000ns)", "skip_song"}));
}

TEST_F(BusServerTest, EngineRefusalIsAnErrorReply) {
    auto fake = std::make_unique<FakePlayer>();
    fake->refuse_commands = PlayerError::Kind::MessageBufferFull;
    start(std::move(fake));
    const CallResult r = call_player("Pause");
    EXPECT_EQ(r.error_name, "org.velloran.player.Error.MessageBufferFull");
}

TEST_F(BusServerTest, UnbuildablePathIsAnErrorReplyWithTheBuildersText) {
    auto fake = std::make_unique<FakePlayer>();
    fake->build_error = "The path /nope.mp3 does not exist";
    start(std::move(fake));
    for (const char* member : {"PushSong", "PlayMsg"}) {
        SCOPED_TRACE(member);
        const CallResult r = call_player(member, args("s", "/nope.mp3"));
        EXPECT_EQ(r.error_name, "org.velloran.player.Error.MediaCore");
        EXPECT_EQ(r.error_message, "The path /nope.mp3 does not exist");
    }
}

TEST_F(BusServerTest, Properties) {
    start();
    const CallResult all = call("org.freedesktop.DBus.Properties", "GetAll",
                                args("s", "org.velloran.player"));
    ASSERT_EQ(all.error_name, "");
    EXPECT_STREQ(sd_bus_message_get_signature(all.reply.get(), 1), "a{sv}");
    ASSERT_GE(sd_bus_message_enter_container(all.reply.get(), 'a', "{sv}"), 0);
    EXPECT_EQ(sd_bus_message_at_end(all.reply.get(), 0), 1);  // empty

    const CallResult get = call("org.freedesktop.DBus.Properties", "Get",
                                args("ss", "org.velloran.player", "Volume"));
    EXPECT_EQ(get.error_name, "org.freedesktop.DBus.Error.UnknownProperty");
    EXPECT_EQ(get.error_message, "Unknown property 'Volume'");
    const CallResult set = call("org.freedesktop.DBus.Properties", "Set",
                                args("ssv", "org.velloran.player", "Volume", "d", 0.5));
    EXPECT_EQ(set.error_name, "org.freedesktop.DBus.Error.UnknownProperty");
    EXPECT_EQ(set.error_message, "Unknown property 'Volume'");
    EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(BusServerTest, OtherInterfacesAndPaths) {
    start();
    EXPECT_EQ(call("org.velloran.other", "GetVolume").error_name,
              "org.freedesktop.DBus.Error.UnknownInterface");
    EXPECT_EQ(call("org.velloran.player", "GetVolume", {}, "/org/velloran/other").error_name,
              "org.freedesktop.DBus.Error.UnknownObject");
    EXPECT_EQ(call("org.freedesktop.DBus.Peer", "Ping").error_name, "");
}

// A build blocks only its worker and its sender's later calls: the bus thread answers another
// sender's reads meanwhile, and the build's reply follows once it is done. Songs still reach the
// engine in the order their pushes arrived, whoever sent them: another sender's quick push
// waits for the slow one ahead of it.
TEST_F(BusServerTest, OtherSendersAreAnsweredWhileABuildRuns) {
    auto fake = std::make_unique<FakePlayer>();
    fake->hold_builds = true;
    fake->hold_only = "/music/a.mp3";
    start(std::move(fake));

    ReplyLog replies;
    send(replies, "PushSong", args("s", "/music/a.mp3"));
    ASSERT_GE(sd_bus_flush(client_.get()), 0);
    ASSERT_TRUE(fake_->wait_for_calls(1));  // the build has started and is held
    EXPECT_EQ(fake_->calls().front(), "build(/music/a.mp3, -)");
    sd_bus* other_raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&other_raw), 0);
    common::sdbus::BusPtr other(other_raw);
    const CallResult volume = testing::call_method(other.get(), name_, "/org/velloran/player",
                                                   "org.velloran.player", "GetVolume");
    ASSERT_EQ(volume.error_name, "");  // answered while the build is held
    EXPECT_EQ(volume.read_double(), 1.0);
    std::thread other_push([&] {
        const CallResult pushed = testing::call_method(other.get(), name_, "/org/velloran/player",
                                                       "org.velloran.player", "PushSong",
                                                       args("s", "/music/b.mp3"));
        EXPECT_EQ(pushed.error_name, "");
    });
    ASSERT_TRUE(fake_->wait_for_calls(2));  // the second build has started, not held

    fake_->release_builds();
    other_push.join();
    ASSERT_TRUE(wait_for_replies(replies, 1));
    EXPECT_EQ(replies.names, std::vector<std::string>{"PushSong"});
    EXPECT_EQ(replies.errors, std::vector<std::string>{});
    const std::vector<std::string> engine = {"build(/music/a.mp3, -)", "build(/music/b.mp3, -)",
                                             "push_song(tag of /music/a.mp3)",
                                             "push_song(tag of /music/b.mp3)"};
    EXPECT_EQ(fake_->calls(), engine);
}

// Calls of one sender sent without waiting for the replies take effect in the order sent, whatever
// their kind: a command behind a push or a message still being built waits for it, and its reply
// follows. The build is held until the server has read every call of the row (a Ping, which the
// bus library answers in the order it reads, has come back), so a call that overtook the build
// would have reached the engine first.
TEST_F(BusServerTest, CallsBehindABuildTakeEffectInTheOrderSent) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, Append>> calls;  // the first one builds
        std::vector<std::string> engine;                    // what the engine receives, in order
    };
    const Row rows[] = {
        {"push then pause",
         {{"PushSong", args("s", "/music/a.mp3")}, {"Pause", {}}},
         {"build(/music/a.mp3, -)", "push_song(tag of /music/a.mp3)", "pause"}},
        {"push then clear",
         {{"PushSong", args("s", "/music/a.mp3")}, {"ClearQueue", {}}},
         {"build(/music/a.mp3, -)", "push_song(tag of /music/a.mp3)", "clear_queue"}},
        {"message then pause and play",
         {{"PlayMsg", args("s", "/music/m.mp3")}, {"Pause", {}}, {"Play", {}}},
         {"build(/music/m.mp3, TestMsg)", "play_msg(TestMsg)", "pause", "play"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto fake = std::make_unique<FakePlayer>();
        fake->hold_builds = true;
        start(std::move(fake));

        ReplyLog replies;
        for (const auto& [member, append] : r.calls) send(replies, member, append);
        ASSERT_EQ(call("org.freedesktop.DBus.Peer", "Ping").error_name, "");
        fake_->release_builds();
        ASSERT_TRUE(wait_for_replies(replies, r.calls.size()));
        std::vector<std::string> sent;
        for (const auto& call : r.calls) sent.emplace_back(call.first);
        EXPECT_EQ(replies.names, sent);  // each reply after the ones before it
        EXPECT_EQ(replies.errors, std::vector<std::string>{});
        EXPECT_EQ(fake_->calls(), r.engine);
        stop();
    }
}

// Pushes sent without waiting for the replies all reach the engine, in the order sent: the ones
// built behind a slow build are released together once it is done, and those that find the
// engine's command channel full wait for room instead of being refused.
TEST_F(BusServerTest, HeldPushesWaitForRoomAndLandInTheOrderSent) {
    auto fake = std::make_unique<FakePlayer>();
    fake->hold_builds = true;
    fake->hold_only = "/music/slow.mp3";
    start(std::move(fake));

    std::vector<std::string> sent = {"/music/slow.mp3"};
    for (int i = 0; i < 12; ++i) sent.push_back(fmt::format("/music/quick{:02}.mp3", i));
    struct Replies {
        std::size_t count = 0;
        std::vector<std::string> errors;
    } replies;
    auto on_reply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* r = static_cast<Replies*>(userdata);
        ++r->count;
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) r->errors.emplace_back(e->name);
        return 0;
    };
    for (const std::string& path : sent) {
        sd_bus_message* raw = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client_.get(), &raw, name_.c_str(),
                                                 "/org/velloran/player", "org.velloran.player",
                                                 "PushSong"),
                  0);
        MessagePtr push(raw);
        ASSERT_GE(sd_bus_message_append(raw, "s", path.c_str()), 0);
        ASSERT_GE(sd_bus_call_async(client_.get(), nullptr, raw, on_reply, &replies, 10'000'000),
                  0);
    }
    ASSERT_GE(sd_bus_flush(client_.get()), 0);
    ASSERT_TRUE(fake_->wait_for_calls(sent.size()));  // every build has started
    fake_->fill_channel_for(6);                       // more than one push finds it full
    fake_->release_builds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replies.count < sent.size() && std::chrono::steady_clock::now() < deadline) {
        if (sd_bus_process(client_.get(), nullptr) == 0) sd_bus_wait(client_.get(), 100'000);
    }
    ASSERT_EQ(replies.count, sent.size());
    EXPECT_EQ(replies.errors, std::vector<std::string>{});

    // Each push offered until taken, in the order sent.
    std::vector<std::string> pushed;
    std::size_t offers = 0;
    for (const std::string& call : fake_->calls()) {
        if (!call.starts_with("push_song(")) continue;
        ++offers;
        if (pushed.empty() || pushed.back() != call) pushed.push_back(call);
    }
    std::vector<std::string> expected;
    for (const std::string& path : sent) expected.push_back("push_song(tag of " + path + ")");
    EXPECT_EQ(pushed, expected);
    EXPECT_EQ(offers, sent.size() + 6);
}

TEST_F(BusServerTest, NameIsNotTakenFromAnOwnerThatDoesNotAllowIt) {
    start();
    auto first = BusServer::connect(std::make_unique<FakePlayer>(), workers_);
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->request_name());
    EXPECT_TRUE((*first)->request_name());  // already the owner
    auto second = BusServer::connect(std::make_unique<FakePlayer>(), workers_);
    ASSERT_TRUE(second);
    const auto refused = (*second)->request_name();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().errno_value, EEXIST);
}

}  // namespace
}  // namespace playhost
