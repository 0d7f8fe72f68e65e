// The player client against a stand-in player object on a private system bus.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <test_support/private_bus.hpp>

#include "ui_dbus/ui_dbus.hpp"
#include <test_support/player_mock.hpp>

namespace {

using namespace std::chrono_literals;

class UiDbus : public ::testing::Test {
protected:
    test_support::PrivateBus bus_;
};

TEST(UiDbusWholeSeconds, DropsTheFractionAndKeepsTheLow32Bits) {
    struct Row {
        std::chrono::nanoseconds length;
        std::uint32_t sent;
    };
    const Row rows[] = {{2500ms, 2},
                        {900ms, 0},
                        {20s, 20},
                        {2999999999ns, 2},
                        {std::chrono::seconds(4294967296LL + 7), 7}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length.count());
        EXPECT_EQ(ui_dbus::whole_seconds(r.length), r.sent);
    }
}

TEST_F(UiDbus, SendsEachCallWithItsArgumentTypes) {
    auto player = test_support::player_mock::start();
    ASSERT_TRUE(ui_dbus::set_volume(0.5f));
    ASSERT_TRUE(ui_dbus::set_volume(-0.0f));
    ASSERT_TRUE(ui_dbus::set_ducking_volume(0.25f));
    ASSERT_TRUE(ui_dbus::set_fade_in(2500ms));
    ASSERT_TRUE(ui_dbus::set_fade_in(900ms));
    ASSERT_TRUE(ui_dbus::set_fade_out(20s));
    ASSERT_TRUE(ui_dbus::set_cross_fade(6s));
    ASSERT_TRUE(ui_dbus::play_msg("/home/alarm/Message/message.mp3"));
    ASSERT_TRUE(ui_dbus::skip_song());
    ASSERT_TRUE(ui_dbus::pause());
    ASSERT_TRUE(ui_dbus::play());
    ASSERT_TRUE(ui_dbus::restart_song());
    ASSERT_TRUE(ui_dbus::previous_song());

    using V = std::vector<std::string>;
    EXPECT_EQ(player->calls("SetVolume"),
              (V{"SetVolume dbus.Double(0.5)", "SetVolume dbus.Double(-0.0)"}));
    EXPECT_EQ(player->calls("SetDuckingVolume"), V{"SetDuckingVolume dbus.Double(0.25)"});
    EXPECT_EQ(player->calls("SetFadeIn"), (V{"SetFadeIn 2", "SetFadeIn 0"}));
    EXPECT_EQ(player->calls("SetFadeOut"), V{"SetFadeOut 20"});
    EXPECT_EQ(player->calls("SetCrossFade"), V{"SetCrossFade 6"});
    EXPECT_EQ(player->calls("PlayMsg"), V{"PlayMsg \"/home/alarm/Message/message.mp3\""});
    for (const char* m : {"SkipSong", "Pause", "Play", "RestartSong", "PreviousSong"}) {
        EXPECT_EQ(player->calls(m), V{m});
    }
}

TEST_F(UiDbus, DecodesReplies) {
    auto player = test_support::player_mock::start(
        {{"GetCurrentSong", "ret = ''"},
         {"GetNextSong", "ret = '/opt/media/audio/b c.mp3'"},
         {"GetVolume", "ret = 0.1"}});
    // No current song is an empty text, not an error.
    EXPECT_EQ(ui_dbus::get_current_song(), std::string());
    EXPECT_EQ(ui_dbus::get_next_song(), std::string("/opt/media/audio/b c.mp3"));
    // The double is rounded to the nearest float.
    EXPECT_EQ(ui_dbus::get_volume(), 0.1f);
    EXPECT_EQ(ui_dbus::get_ducking_volume(), 0.2f);
}

TEST_F(UiDbus, ReportsErrorRepliesAndWrongReplyTypes) {
    auto player = test_support::player_mock::start(
        {{"Pause",
          "raise dbus.exceptions.DBusException('queue full', "
          "name='org.velloran.player.Error.MessageBufferFull')"}});
    const auto paused = ui_dbus::pause();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().text(), "org.velloran.player.Error.MessageBufferFull: queue full");

    // Replies of another type than declared: a body where none is due, two values for one, a
    // string for a double. Each is an error that names what was expected.
    player->add_method("org.velloran.player", "Play", "", "s", "ret = 'body'");
    player->add_method("org.velloran.player", "GetCurrentSong", "", "ss", "ret = ('a', 'b')");
    player->add_method("org.velloran.player", "GetVolume", "", "dd", "ret = (0.5, 0.5)");
    player->add_method("org.velloran.player", "GetDuckingVolume", "", "s", "ret = 'low'");
    const auto text_of = [](const auto& result) {
        return result ? std::string("no error") : result.error().text();
    };
    const std::pair<std::string, std::string> rows[] = {
        {text_of(ui_dbus::play()), "Invalid reply 's' to call Play(), expecting ''"},
        {text_of(ui_dbus::get_current_song()),
         "Invalid reply 'ss' to call GetCurrentSong(), expecting 's'"},
        {text_of(ui_dbus::get_volume()), "Invalid reply 'dd' to call GetVolume(), expecting 'd'"},
        {text_of(ui_dbus::get_ducking_volume()),
         "Invalid reply 's' to call GetDuckingVolume(), expecting 'd'"},
    };
    for (const auto& [received, expected] : rows) {
        EXPECT_EQ(received, expected);
    }
}

// The calls have no time limit of their own: a command answered after the bus library's default
// limit (cut to 1 s here through its environment variable) is still a success.
TEST_F(UiDbus, WaitsForALateAnswer) {
    auto player = test_support::player_mock::start({{"Pause", "import time\ntime.sleep(2)"}});
    ::setenv("SYSTEMD_BUS_TIMEOUT", "1", 1);
    const auto paused = ui_dbus::pause();
    ::unsetenv("SYSTEMD_BUS_TIMEOUT");
    EXPECT_TRUE(paused) << paused.error().text();
}

// A path the bus cannot carry (a Unicode noncharacter) is sent as "" rather than not at all.
TEST_F(UiDbus, SendsAPathTheBusCannotCarryAsEmpty) {
    auto player = test_support::player_mock::start();
    ASSERT_TRUE(ui_dbus::play_msg("/home/alarm/Message/\xef\xbf\xbe.mp3"));
    EXPECT_EQ(player->calls("PlayMsg"), std::vector<std::string>{"PlayMsg \"\""});
}

TEST_F(UiDbus, FailsAtOnceWithoutThePlayer) {
    const auto start = std::chrono::steady_clock::now();
    const auto song = ui_dbus::get_current_song();
    ASSERT_FALSE(song);
    EXPECT_EQ(song.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_FALSE(ui_dbus::skip_song());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(UiDbusNoBus, ReportsTheConnectionError) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velloran/bus", 1);
    const auto volume = ui_dbus::get_volume();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(volume);
    EXPECT_TRUE(volume.error().name.empty());
    EXPECT_NE(volume.error().errno_value, 0);
}

TEST_F(UiDbus, ConcurrentCallsEachUseTheirOwnConnection) {
    // The first call is held for a while inside the player; the second must not wait for it.
    auto player = test_support::player_mock::start(
        {{"GetCurrentSong", "import time\ntime.sleep(0.5)\nret = 'slow'"}});
    std::expected<std::string, ui_dbus::Error> slow, fast;
    std::thread t1([&] { slow = ui_dbus::get_current_song(); });
    std::this_thread::sleep_for(100ms);
    std::thread t2([&] { fast = ui_dbus::get_next_song(); });
    t1.join();
    t2.join();
    EXPECT_EQ(slow, std::string("slow"));
    EXPECT_EQ(fast, std::string("/opt/media/audio/second.mp3"));
}

TEST_F(UiDbus, ReachesARestartedPlayer) {
    auto player = test_support::player_mock::start();
    ASSERT_TRUE(ui_dbus::play());
    player.reset();
    ASSERT_TRUE(test_support::wait_for_bus_name("org.velloran.player", false));
    EXPECT_FALSE(ui_dbus::play());
    player = test_support::player_mock::start({{"GetNextSong", "ret = 'after restart'"}});
    EXPECT_EQ(ui_dbus::get_next_song(), std::string("after restart"));
}

}  // namespace
