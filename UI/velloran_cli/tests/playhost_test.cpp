// The console against the real player service: status reads and commands reach the engine, a
// stopped service gives each read's error, and a restarted one is reached again.

#include <gtest/gtest.h>

#include <sstream>

#include "console_fixture.hpp"
#include "playhost_service.hpp"

namespace console_test {
namespace {

using Strings = std::vector<std::string>;
constexpr const char* prompt = "Enter your command/s:\n";

// The status lines of the last page drawn in `output`.
Strings status_lines(const std::string& output) {
    const std::size_t start = output.rfind("-View current status");
    Strings lines;
    std::istringstream in(output.substr(start));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) lines.push_back(line);
    return lines;
}

class ConsoleWithPlayer : public ::testing::Test, protected ConsoleFixture {
protected:
    ConsoleWithPlayer() {
        // The first item plays and the second waits once the service has queued both.
        EXPECT_TRUE(player.wait_for_log("Decoder 0 started playing song"));
    }

    // Types `line` on the music page and gives the page drawn after it.
    std::string command(ConsoleProcess& console, const std::string& line) {
        console.type(line);
        return console.read_until(prompt);
    }

    PlayhostService player;
};

TEST_F(ConsoleWithPlayer, ReadsTheStatusAndSendsCommands) {
    ConsoleProcess console(environment());
    console.read_until("Enter your command:\n");
    std::string page = command(console, "3");
    Strings status = status_lines(page);
    ASSERT_EQ(status.size(), 4u) << page;
    const std::string current = status[0].substr(std::string("Current Song: ").size());
    const std::string next = status[1].substr(std::string("Next Song: ").size());
    EXPECT_TRUE(current == PlayhostService::songs[0] || current == PlayhostService::songs[1])
        << status[0];
    EXPECT_TRUE(next == PlayhostService::songs[0] || next == PlayhostService::songs[1])
        << status[1];
    EXPECT_NE(current, next);
    EXPECT_EQ(status[2], "Volume: 100%");
    EXPECT_EQ(status[3], "Ducking Volume: 20%");

    page = command(console, "v 0.333");
    EXPECT_EQ(status_lines(page)[2], "Volume: 33.3%");
    page = command(console, "dv 0.5");
    EXPECT_EQ(status_lines(page)[3], "Ducking Volume: 50%");
    // A skip starts the waiting item at once: it is the current song on the next page.
    page = command(console, "n");
    EXPECT_EQ(status_lines(page)[0], "Current Song: " + next);
    EXPECT_EQ(status_lines(page)[1], "Next Song: ");
    command(console, "fi 2.5");
    command(console, "p");
    command(console, "k");
    command(console, "d");
    EXPECT_EQ(new_records(),
              (Strings{"Info: Volume successfully set to 33.3 %",
                       "Info: Ducking Volume successfully set to 50 %",
                       "Info: Current song successfully skipped",
                       "Info: Fade-in duration successfully set to 2.5 Seconds",
                       "Info: Audio successfully paused", "Info: Audio successfully playing",
                       "Info: Message deployed"}));
    EXPECT_TRUE(player.wait_for_log("Song skipped from dbus"));
}

TEST_F(ConsoleWithPlayer, AStoppedServiceGivesErrorsAndARestartedOneIsReachedAgain) {
    ConsoleProcess console(environment());
    console.read_until("Enter your command:\n");
    command(console, "3");
    new_records();

    player.stop();
    std::string page = command(console, "r");
    EXPECT_EQ(
        status_lines(page),
        (Strings{"Current Song: Cannot find Current Song", "Next Song: Cannot find next Song",
                 "Volume: Cannot find volume", "Ducking Volume: Cannot find Ducking Volume"}));
    command(console, "p");
    const Strings records = new_records();
    ASSERT_EQ(records.size(), 9u) << ::testing::PrintToString(records);
    const std::string missing = "org.freedesktop.DBus.Error.ServiceUnknown";
    const char* prefixes[] = {
        "Error: Failed to get current song: ", "Error: Failed to get next song: ",
        "Error: Failed to get volume: ", "Error: Failed to get ducking volume: ",
        "Warning: Failed to pause: "};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(records[i]);
        EXPECT_TRUE(records[i].starts_with(std::string(prefixes[i]) + missing));
    }

    player.start();
    EXPECT_TRUE(player.wait_for_log("Decoder 0 started playing song"));
    page = command(console, "r");
    EXPECT_EQ(status_lines(page)[2], "Volume: 100%");
    command(console, "p");
    EXPECT_EQ(new_records(), Strings{"Info: Audio successfully paused"});
    console.close_input();
    EXPECT_EQ(console.wait(), 0);
}

}  // namespace
}  // namespace console_test
