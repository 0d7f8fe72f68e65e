// The Music Player page of the console binary against stand-in players on a private bus: the
// dbusmock player (whose call log shows exactly what was sent), no player at all, and players
// that answer late or never.

#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <sstream>

#include <common/sdbus.hpp>

#include "console_fixture.hpp"
#include <test_support/player_mock.hpp>

namespace console_test {
namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The Music Player page ends with this prompt. The Home page's prompt is "Enter your command:"
// instead, so reading up to one or the other tells the two pages apart.
constexpr const char* prompt = "Enter your command/s:\n";

// Adds ConsoleFixture's helpers, which run the console binary and collect the journal records it
// adds.
class MusicPage : public ::testing::Test, protected ConsoleFixture {};

// The player calls in the log that are not status reads, each without its time stamp.
Strings commands_sent(const test_support::DbusMockPeer& player) {
    Strings sent;
    std::istringstream lines(player.call_log());
    std::string line;
    while (std::getline(lines, line)) {
        // Each log line starts with a time stamp and a space. If a line had no space, find gives
        // npos, and npos + 1 wraps to 0, so the whole line would be kept.
        const std::string call = line.substr(line.find(' ') + 1);
        // Calls starting with "Get" are the page's status reads and are left out, so only commands
        // remain.
        if (!call.starts_with("Get")) sent.push_back(call);
    }
    return sent;
}

// The lines of the page body between the frame and the menus.
Strings status_lines(const std::string& page) {
    // The header line itself is skipped. If the header never appears, the result is empty.
    Strings lines;
    std::istringstream in(page);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("-View current status")) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(MusicPage, ShowsThePlayersStatusAndTheMenus) {
    // Each pair names a player method and the Python body that answers it; `ret` is the reply.
    auto player = test_support::player_mock::start(
        {{"GetCurrentSong", "ret = ''"},
         {"GetNextSong", "ret = '/opt/media/audio/b c.mp3'"},
         {"GetVolume", "ret = 0.333"}});
    // Typing "3" on the Home page opens the Music Player page.
    const std::string out = run_console({"3"}, environment());
    const std::string line(50, '-');
    const std::string expected =
        line + "\n         Music Player         \n" + line +
        "\n-View current status of the Music Player (Enter 'r' to Refresh list)-\n"
        "Current Song: \n"
        "Next Song: /opt/media/audio/b c.mp3\n"
        "Volume: 33.3%\n"
        "Ducking Volume: 20%\n"
        "\n-Call zero-argument function-\n(p) Pause\n(k) Play\n(j) Restart Song\n"
        "(m) Mute Volume\n(n) Next Song\n(b) Previous Song\n(d) Deploy Message\n"
        "\n-Select argument function followed by Value. E.g. 'v 0.5' (without '')-\n"
        "(v)  Set Voume                  |    (0.0..1.0 [*100%])\n"
        "(dv) Set Ducking Volume         |    (0.0..1.0 [*100%]\n"
        "(fi) Set Fade-in Duration       |    (0.0..20.0 [seconds])\n"
        "(fo) Set Fade-out Duration      |    (0.0..20.0 [seconds])\n"
        "(c)  Set Crossover Duration     |    (0.0..20.0 [seconds])\n"
        "vvv Below commands currently non-functional vvv\n"
        "(r)  Set ramp equation          |    ((0) linear, (1) parabolic or (2) exponential)\n"
        "(t)  Set Top and Tail Threshold |    (-60.0..-0.1 [dB])\n" +
        line + "\n(e) Exit; (r) Refresh\n" + prompt;
    // The search starts the comparison at the frame above the Music Player title, past the Home
    // page printed before it.
    const std::size_t music = out.find(line + "\n         Music Player");
    ASSERT_NE(music, std::string::npos) << out;
    EXPECT_EQ(out.substr(music), expected);
    // Status reads that succeed write no records.
    EXPECT_EQ(new_records(), Strings{});
}

TEST_F(MusicPage, Commands) {
    auto player = test_support::player_mock::start();
    // Values reach the player as the bus shows them. 0.333 as a float, widened to double, goes out
    // as 0.3330000042915344. Fade values go out as whole numbers cut toward zero, so 2.5 is sent
    // as 2 and 0.9 as 0.
    struct Row {
        const char* line;
        Strings sent;
        Strings records;
        bool cleared;  // redrawn after a clear and the pause, or at once below the old page
    };
    const std::string refused_letter =
        "' is not a valid command. (e.g. only 'e', 'r', 'p', 'k', 'j', 'm', 'n', 'b' or 'd' is a "
        "valid one-command input).";
    // clang-format off
    const Row rows[] = {
        {"v 0.5", {"SetVolume dbus.Double(0.5)"}, {"Info: Volume successfully set to 50 %"}, true},
        {"v 0.333", {"SetVolume dbus.Double(0.3330000042915344)"},
         {"Info: Volume successfully set to 33.3 %"}, true},
        {"v -0", {"SetVolume dbus.Double(-0.0)"}, {"Info: Volume successfully set to -0 %"}, true},
        {"v 1.5", {}, {"Warning: Input value not in range. '1.5' is not between 0.0..1.0"}, true},
        {"v 1.50", {}, {"Warning: Input value not in range. '1.5' is not between 0.0..1.0"}, true},
        {"v -0.1", {}, {"Warning: Input value not in range. '-0.1' is not between 0.0..1.0"}, true},
        {"v nan", {}, {"Warning: Input value not in range. 'NaN' is not between 0.0..1.0"}, true},
        {"dv 0.25", {"SetDuckingVolume dbus.Double(0.25)"},
         {"Info: Ducking Volume successfully set to 25 %"}, true},
        {"fi 2.5", {"SetFadeIn 2"}, {"Info: Fade-in duration successfully set to 2.5 Seconds"}, true},
        {"fi 20", {"SetFadeIn 20"}, {"Info: Fade-in duration successfully set to 20 Seconds"}, true},
        {"fi 20.5", {}, {"Warning: Input value not in range. '20.5' is not between 0.0..20.0"}, true},
        {"fo 0.9", {"SetFadeOut 0"}, {"Info: Fade-out duration successfully set to 0.9 Seconds"}, true},
        {"c 6", {"SetCrossFade 6"}, {"Info: Cross-fade duration successfully set to 6 Seconds"}, true},
        {"r 1.9", {}, {"Info: Request sent to set ramp equation to Parabolic"}, true},
        {"r nan", {}, {"Info: Request sent to set ramp equation to Linear"}, true},
        {"r 7", {}, {"Warning: Invalid input for ramp equation, '7'. Please input '0', '1' or '2'."}, true},
        {"t 5", {}, {"Info: Request sent to set the top and tail threshold value to 5 dB"}, true},
        {"p", {"Pause"}, {"Info: Audio successfully paused"}, true},
        {"k", {"Play"}, {"Info: Audio successfully playing"}, true},
        {"j", {"RestartSong"}, {"Info: Current song successfully restarted"}, true},
        {"m", {"SetVolume dbus.Double(0.0)"}, {"Info: Volume successfully set to 0 % (muted)"}, true},
        {"n", {"SkipSong"}, {"Info: Current song successfully skipped"}, true},
        {"b", {"PreviousSong"}, {"Info: Previous song successfully started"}, true},
        {"d", {"PlayMsg \"/home/alarm/Message/message.mp3\""}, {"Info: Message deployed"}, true},
        {"r", {}, {}, true},
        {"V 0.5", {}, {"Warning: Invalid first command entered. Your input, 'V' is not a letter/s. "
                       "(e.g. 'v' or 'fi' is a valid input)."}, false},
        {"v 0,5", {}, {"Warning: Invalid value (second command) entered. Your input, '0,5' is not "
                       "a number. (e.g. '0.5' is a valid input)."}, false},
        {"v 0.5 1", {}, {"Warning: Invalid command/s entered. You input 'v 0.5 1', for more than "
                         "a single letter, use syntax: 'v 0.5'"}, false},
        {"vv", {}, {"Warning: Invalid command/s entered. You input 'vv', for more than a single "
                    "letter, use syntax: 'v 0.5'"}, false},
        {"x", {}, {"Warning: Invalid letter entered. Your input, 'x" + refused_letter}, false},
        {"B", {}, {"Warning: Invalid letter entered. Your input, 'B" + refused_letter}, false},
        {"5 v", {}, {"Warning: Invalid command entered. Your input, '5 v\n' is not a letter (a-z) "
                     "(e.g. 'p' is a valid input)."}, false},
        {"", {}, {"Warning: Invalid command entered. Your input, '\n' is not a character (e.g. 'p' "
                  "or '0.1' is a valid input)."}, false},
    };
    // clang-format on
    ConsoleProcess console(environment());
    console.read_until("Enter your command:\n");
    console.type("3");
    console.read_until(prompt);
    // The call log grows over the whole session. sent_before marks how much of it came from
    // earlier rows, so each row is compared only with what it added.
    std::size_t sent_before = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const auto typed = Clock::now();
        console.type(r.line);
        const std::string page = console.read_until(prompt);
        const auto waited = Clock::now() - typed;
        // "\x1b[2J" is the ANSI clear-screen sequence. Refused input redraws the page at once,
        // without clearing.
        EXPECT_EQ(page.starts_with("\x1b[2J"), r.cleared);
        if (r.cleared) {
            // A cleared redraw follows a pause of at least 500 ms.
            EXPECT_GE(waited, 500ms);
        }
        // The last title shows that the console stayed on the Music Player page after every row.
        EXPECT_EQ(page_events(page).back(), "T:Music Player");
        const Strings sent = commands_sent(*player);
        EXPECT_EQ(Strings(sent.begin() + static_cast<std::ptrdiff_t>(sent_before), sent.end()),
                  r.sent);
        sent_before = sent.size();
        EXPECT_EQ(new_records(), r.records);
    }
    // 'e' leaves for a cleared Home page, and a second 'e' there ends the console with status 0.
    console.type("e");
    EXPECT_EQ(page_events(console.read_until("Enter your command:\n")),
              (Strings{"CLEAR", "T:Home Page"}));
    console.type("e");
    EXPECT_EQ(console.wait(), 0);
}

TEST_F(MusicPage, FailedCommandsAreWarningsWithTheErrorText) {
    // Pause and SetFadeIn answer with D-Bus errors. Each record joins the failure prefix, the
    // error name, ": " and the error message.
    auto player = test_support::player_mock::start(
        {{"Pause",
          "raise dbus.exceptions.DBusException('channel full', "
          "name='org.velloran.player.Error.MessageBufferFull')"},
         {"SetFadeIn",
          "raise dbus.exceptions.DBusException('engine gone', "
          "name='org.velloran.player.Error.ControllerDisconnected')"}});
    // The status reads still succeed, so only the two failed commands leave records.
    run_console({"3", "p", "fi 3", "e"}, environment());
    EXPECT_EQ(new_records(),
              (Strings{"Warning: Failed to pause: org.velloran.player.Error.MessageBufferFull: "
                       "channel full",
                       "Warning: Failed to set fade in duration: "
                       "org.velloran.player.Error.ControllerDisconnected: engine gone"}));
}

TEST_F(MusicPage, WithoutAPlayerEachReadShowsItsError) {
    // No player owns the name, so every read fails and shows its fallback text.
    const std::string out = run_console({"3", "p"}, environment());
    EXPECT_EQ(
        status_lines(out),
        (Strings{"Current Song: Cannot find Current Song", "Next Song: Cannot find next Song",
                 "Volume: Cannot find volume", "Ducking Volume: Cannot find Ducking Volume"}));
    // This is the bus's error for a name that has no owner and no service file that could start
    // one.
    const std::string missing =
        "org.freedesktop.DBus.Error.ServiceUnknown: The name org.velloran.player was not provided "
        "by any .service files";
    const Strings reads = {"Error: Failed to get current song: " + missing,
                           "Error: Failed to get next song: " + missing,
                           "Error: Failed to get volume: " + missing,
                           "Error: Failed to get ducking volume: " + missing};
    Strings expected = reads;
    expected.push_back("Warning: Failed to pause: " + missing);
    // After the failed pause the page is redrawn and runs all four reads again, so their records
    // appear twice.
    expected.insert(expected.end(), reads.begin(), reads.end());
    EXPECT_EQ(new_records(), expected);
}

// Owns the player's name on the bus and never reads a message: every call waits.
class SilentPlayer {
public:
    // Taking the name with no flags and then never processing messages leaves every call to the
    // player unanswered. Throwing makes the test fail early if the name cannot be taken.
    SilentPlayer() {
        auto bus = common::sdbus::open_system_bus();
        if (!bus) throw std::runtime_error(bus.error().text());
        bus_ = std::move(*bus);
        if (sd_bus_request_name(bus_.get(), "org.velloran.player", 0) < 0) {
            throw std::runtime_error("could not take the player's name");
        }
    }

private:
    // The name stays owned for as long as this connection lives.
    common::sdbus::BusPtr bus_;
};

// Each of the four reads leaves two lines in the page body and two error records, in the order of
// the reads.
const Strings timed_out_lines = {"Current Song: Cannot find Current Song",
                                 "Current Song: Cannot find Current Song",
                                 "Next Song: Cannot find Next Song",
                                 "Next Song: Cannot find next Song",
                                 "Volume: Cannot find volume",
                                 "Volume: Cannot find volume",
                                 "Ducking Volume: Cannot find Ducking Volume",
                                 "Ducking Volume: Cannot find Ducking Volume"};
const Strings timed_out_records = {
    "Error: Call to function ``get_current_song()`` has timed out",
    "Error: Failed to get current song: Function call ``get_current_song()`` timed out",
    "Error: Call to function ``get_next_song()`` has timed out",
    "Error: Failed to get next song: Function call ``get_next_song()`` timed out",
    "Error: Call to function ``get_volume()`` has timed out",
    "Error: Failed to get volume: Function call ``get_volume()`` timed out",
    "Error: Call to function ``get_ducking_volume()`` has timed out",
    "Error: Failed to get ducking volume: Function call ``get_ducking_volume()`` timed out"};

TEST_F(MusicPage, APlayerThatNeverAnswersTimesOutEachRead) {
    SilentPlayer silent;
    ConsoleProcess console(environment());
    console.read_until("Enter your command:\n");
    const auto start = Clock::now();
    console.type("3");
    const std::string page = console.read_until(prompt);
    const auto took = Clock::now() - start;
    EXPECT_EQ(status_lines(page), timed_out_lines);
    // The window of 4 to 6 s fits four reads that each wait out a limit of about 1 s, one after
    // another.
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(new_records(), timed_out_records);
    // The abandoned reads do not hold the console back.
    console.type("e");
    console.read_until("Enter your command:\n");
    console.type("e");
    // The bounded wait shows that the reads still blocked on the player do not keep the process
    // from exiting.
    EXPECT_EQ(console.wait(3s), 0);
}

TEST_F(MusicPage, AnAnswerAfterTheLimitLeavesNoTrace) {
    // The stand-in answers the first read after 1.2 s; the reads behind it queue in the stand-in
    // and are answered just after.
    auto player = test_support::player_mock::start(
        {{"GetCurrentSong", "import time\ntime.sleep(1.2)\nret = '/opt/media/audio/late.mp3'"}});
    ConsoleProcess console(environment());
    console.read_until("Enter your command:\n");
    console.type("3");
    const std::string page = console.read_until(prompt);
    EXPECT_EQ(
        status_lines(page),
        (Strings{"Current Song: Cannot find Current Song", "Current Song: Cannot find Current Song",
                 "Next Song: /opt/media/audio/second.mp3", "Volume: 50%", "Ducking Volume: 20%"}));
    // Long after the late answer came: nothing more on the terminal or in the journal.
    std::this_thread::sleep_for(1s);
    // The late answer prints nothing after the page.
    EXPECT_EQ(console.rest(), "");
    EXPECT_EQ(new_records(),
              (Strings{"Error: Call to function ``get_current_song()`` has timed out",
                       "Error: Failed to get current song: Function call ``get_current_song()`` "
                       "timed out"}));
    // Closing input ends the console. It must exit with status 0 and write nothing to its error
    // output.
    console.close_input();
    EXPECT_EQ(console.wait(), 0);
    EXPECT_EQ(console.error_output(), "");
}

}  // namespace
}  // namespace console_test
