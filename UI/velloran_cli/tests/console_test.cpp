// The console binary driven through its standard input, with its own journal, a private bus with
// the systemd manager stand-in, and stand-in network commands. No player runs here: the music page
// has its own tests.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include <test_support/dbusmock_peer.hpp>

#include "console_fixture.hpp"

namespace console_test {
namespace {

using Strings = std::vector<std::string>;

// The exact texts that the top level logs to the journal, compared with the records.
const std::string invalid_input =
    "Warning: Invalid input. Please enter a number whole number or 'e' to exit.";
const std::string invalid_number =
    "Warning: Invalid whole number. Please enter '1', '2', '3', '4' or 'e'.";

class Console : public ::testing::Test, protected ConsoleFixture {};

TEST_F(Console, TopLevelNavigation) {
    struct Row {
        Strings lines;
        Strings events;
        std::optional<Strings> records;  // none: not looked at (the music page reads the player)
    };
    const std::string home = "T:Home Page", net = "T:Network Connection", led = "T:LED Status",
                      music = "T:Music Player", clear = "CLEAR";
    // Example rows: "5" and "-1" are whole numbers out of range, so they warn without clearing and
    // Home is drawn three times. "E" (case matters), "x", "2.0", too large a number and "" each
    // warn and clear. The Logs page has no frame, so its "(e) Exit" line marks it. In "1","e","e"
    // the Network page's own read takes the first "e" without clearing.
    const Row rows[] = {
        {{"e"}, {home}, Strings{}},
        {{"5", "-1", "e"}, {home, home, home}, Strings{invalid_number, invalid_number}},
        {{"E", "x", "2.0", "12345678901", "", "e"},
         {home, clear, home, clear, home, clear, home, clear, home, clear, home},
         Strings(5, invalid_input)},
        {{"r", "0", "e"}, {home, clear, home, clear, home}, Strings{}},
        // Bytes that are not UTF-8 are an invalid input like any other.
        {{"\xff\xfe", "e"}, {home, clear, home}, Strings{invalid_input}},
        {{" 3 ", "e", "e"}, {home, music, clear, home}, std::nullopt},
        {{"03", "e", "e"}, {home, music, clear, home}, std::nullopt},
        {{"+2", "e", "e"}, {home, led, clear, home}, Strings{}},
        {{"4", "e", "e"}, {home, "(e) Exit", clear, home}, Strings{}},
        {{"1", "e", "e"}, {home, net, "here", home}, Strings{}},
        {{"1", "x", "e"}, {home, net, clear, net}, Strings{}},
        // The page drawn by the top level, then at once by its own read.
        {{"1", "x", "1", "e", "e"}, {home, net, clear, net, net, "here", home}, Strings{}},
        {{"1", "x", "r", "2", "e", "e"},
         {home, net, clear, net, clear, net, led, clear, home},
         Strings{}},
        // The end of input ends the console like "e" at the top level, from any page.
        {{}, {home}, Strings{}},
        {{"2"}, {home, led}, Strings{}},
        {{"4"}, {home, "(e) Exit"}, Strings{}},
        {{"1"}, {home, net}, Strings{}},
        {{"1", "x"}, {home, net, clear, net}, Strings{}},
    };
    // All rows share one fixture. new_records runs after every row, even when its result is not
    // checked, so the next row sees only its own records.
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.lines));
        // run_console expects exit status 0, including for rows whose input ends on some page.
        const std::string out = run_console(r.lines, environment());
        EXPECT_EQ(page_events(out, {"here", "(e) Exit"}), r.events);
        if (r.records) {
            EXPECT_EQ(new_records(), *r.records);
        } else {
            new_records();
        }
    }
}

TEST_F(Console, ExitPrintsNothingMore) {
    const std::string out = run_console({"e"}, environment());
    // "e" at the top level ends the console right after the read: the output stops at the prompt,
    // and no clear sequence was ever printed.
    EXPECT_TRUE(out.ends_with("(e) Exit; (r) Refresh\nEnter your command:\n")) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

TEST_F(Console, AFailedWriteEndsTheConsole) {
    ConsoleProcess console(environment());
    // The read end is closed before the console writes, so its next write fails. The console then
    // ends with the panic status 101 and the message on standard error.
    console.close_output();
    console.type("x");
    console.close_input();
    const int status = console.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    EXPECT_NE(console.error_output().find("failed printing to stdout"), std::string::npos)
        << console.error_output();
}

TEST_F(Console, HomePageFrame) {
    // With no input the console prints one frame and the prompt, then exits at the end of input.
    const std::string out = run_console({}, environment());
    const std::string line(50, '-');
    EXPECT_EQ(out, line + "\n          Home Page           \n" + line +
                       "\nWelcome to the Home Page!\n(1) Network Connection\n(2) LED Status\n"
                       "(3) Music Player\n(4) Logs\n" +
                       line + "\n(e) Exit; (r) Refresh\nEnter your command:\n");
}

// The body of the Network Connection page: the lines between its title frame and its footer.
Strings network_body(const std::string& out) {
    // Finds the title, then the dashed line below it. The body runs from after that line to the
    // footer's dashed line and is split at each newline.
    const std::string line(50, '-');
    const std::size_t title = out.find("      Network Connection      \n");
    const std::size_t start = out.find(line + "\n", title) + line.size() + 1;
    const std::size_t end = out.find(line + "\n(e) Exit; (r) Refresh", start);
    Strings lines;
    std::string body = out.substr(start, end - start);
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t nl = body.find('\n', pos);
        lines.push_back(body.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

TEST_F(Console, NetworkPageBody) {
    struct Row {
        std::string iwconfig;
        std::string nmcli;
        Strings body;
    };
    // The scan's trailing newline plus print_line's newline gives the empty last entry in `list`.
    const std::string scan = "SSID  SIGNAL\nHome  70\nCafe  40\n";
    const Strings list = {"SSID  SIGNAL", "Home  70", "Cafe  40", ""};
    auto body = [&](Strings head) {
        head.push_back("");
        head.push_back("Available Networks:");
        head.insert(head.end(), list.begin(), list.end());
        head.push_back("");
        head.push_back("(r) Refresh");
        return head;
    };
    // "ESSID:off/any" has no quote on its own line. The search goes on to the end of the report,
    // so a later "Later" is found. With no quote anywhere the page prints Unknown before the scan
    // and None after it.
    const Row rows[] = {
        {"wlan0  IEEE 802.11  ESSID:\"Home\"  \n", scan, body({"Current Connection: Home"})},
        {"wlan0  ESSID:\"My Home Net\"\n", scan, body({"Current Connection: My Home Net"})},
        {"wlan0  ESSID:\"\"\n", scan, body({"Current Connection: "})},
        {"wlan0  ESSID:off/any\nlo  no wireless extensions.\n", scan,
         body({"Current Connection: Unknown", "Current Connection: None"})},
        {"wlan0  ESSID:off/any\nwlan1  ESSID:\"Later\"\n", scan,
         body({"Current Connection: Later"})},
        {"lo  no wireless extensions.\n", scan,
         body({"Current Connection: None", "Current Connection: None"})},
        // A list without a final line end is printed as it came.
        {"wlan0  ESSID:\"Home\"\n",
         "Home  70",
         {"Current Connection: Home", "", "Available Networks:", "Home  70", "", "(r) Refresh"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.iwconfig);
        stand_in("iwconfig", r.iwconfig);
        stand_in("nmcli", r.nmcli);
        // Typing "1" and then ending the input opens the Network page once and then ends the
        // console.
        EXPECT_EQ(network_body(run_console({"1"}, environment())), r.body);
    }
    // iwconfig runs once per row with no arguments, so each run adds an empty line. nmcli gets
    // "device wifi" once per row.
    EXPECT_EQ(stand_in_calls("iwconfig"), std::string(std::size(rows), '\n'));
    std::string nmcli_calls;
    for (std::size_t i = 0; i < std::size(rows); ++i) nmcli_calls += "device wifi\n";
    EXPECT_EQ(stand_in_calls("nmcli"), nmcli_calls);
}

TEST_F(Console, NetworkCommandsThatFailStillShowTheirOutput) {
    stand_in("iwconfig", "", "wlan0: no such device\n", 1);
    stand_in("nmcli", "", "Error: NetworkManager is not running.\n", 8);
    EXPECT_EQ(network_body(run_console({"1"}, environment())),
              (Strings{"Current Connection: None", "Current Connection: None", "",
                       "Available Networks:", "", "", "(r) Refresh"}));
}

TEST_F(Console, MissingNetworkCommandsEndTheConsole) {
    struct Row {
        const char* remove;
        const char* report;
    };
    const Row rows[] = {{"iwconfig", "Failed to run 'iwconfig' command"},
                        {"nmcli", "Failed to run 'nmcli device wifi' command"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.remove);
        // PATH is only this directory, so the removed command cannot be started at all. The
        // console panics with status 101 and that command's message.
        test_support::TempDir bin;
        for (const char* tool : {"iwconfig", "nmcli"}) {
            if (std::string(tool) != r.remove) {
                std::filesystem::copy_file(tools / tool, bin / tool);
            }
        }
        ConsoleProcess console({{"PATH", bin.path().string()}});
        console.type("1");
        console.close_input();
        const int status = console.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
        EXPECT_NE(console.error_output().find(r.report), std::string::npos)
            << console.error_output();
    }
}

TEST_F(Console, LedStatusRequests) {
    // A mock systemd manager on the private bus with three units. glow_flash.service is left out,
    // so choice 4 fails.
    auto manager = test_support::DbusMockPeer::systemd();
    for (const char* unit :
         {"glow_breathe.service", "glow_flash_2.service", "glow_flash_5.service"}) {
        manager.call_mock("AddMockUnit", unit);
    }
    // Choices 1 to 4 send requests. "r" and "" are invalid on this page and become records 4 and
    // 5. Each input clears and redraws. The first "e" returns Home and the second exits.
    const std::string out = run_console({"2", "1", "2", "3", "4", "r", "", "e", "e"},
                                        environment());

    const std::string led = "T:LED Status", clear = "CLEAR";
    EXPECT_EQ(page_events(out),
              (Strings{"T:Home Page", led, clear, led, clear, led, clear, led, clear, led, clear,
                       led, clear, led, clear, "T:Home Page"}));
    const auto records = new_records();
    ASSERT_EQ(records.size(), 6u) << ::testing::PrintToString(records);
    EXPECT_EQ(records[0], "Info: Request sent to change LED status to two flashes");
    EXPECT_EQ(records[1], "Info: Request sent to change LED status to five flashes");
    EXPECT_EQ(records[2], "Info: Request sent to change LED status to slow pulse (breathing)");
    // No unit of that name: the manager's error, and the console goes on.
    EXPECT_TRUE(records[3].starts_with(
        "Warning: Failed to send request to change LED status to fast flashing: "))
        << records[3];
    EXPECT_NE(records[3].find("glow_flash.service"), std::string::npos) << records[3];
    EXPECT_EQ(records[4], "Warning: Invalid input. Please enter '1', '2', '3', '4' or 'e'.");
    EXPECT_EQ(records[5], "Warning: Invalid input. Please enter '1', '2', '3', '4' or 'e'.");
    // StartUnit is called with mode "replace" once per valid choice, the failed one included.
    EXPECT_EQ(manager.calls("StartUnit"),
              (Strings{"StartUnit \"glow_flash_2.service\" \"replace\"",
                       "StartUnit \"glow_flash_5.service\" \"replace\"",
                       "StartUnit \"glow_breathe.service\" \"replace\"",
                       "StartUnit \"glow_flash.service\" \"replace\""}));
}

TEST_F(Console, LogsPageListsTheConsolesOwnRecords) {
    ConsoleProcess console(environment());
    // Waiting for each prompt means the console has handled the "x" before the records are read.
    console.read_until("Enter your command:\n");
    console.type("x");
    console.read_until("Enter your command:\n");
    ASSERT_EQ(new_records(), Strings{invalid_input});
    // Journal lines read "identifier[pid]: message", so the pid ties the line to this console run.
    const std::string own = "velloran-log[" + std::to_string(console.pid()) + "]: " + invalid_input;

    console.type("4");
    const std::string first = console.read_until("(e) Exit\n");
    EXPECT_NE(first.find(own), std::string::npos) << first;
    // Only the console's records, not those of the test's own journal markers.
    EXPECT_EQ(first.find("velloran-test-marker"), std::string::npos) << first;
    // The listing ends with a blank line, a dashed line and the "(e) Exit" prompt.
    EXPECT_TRUE(first.ends_with("\n\n" + std::string(50, '-') + "\n(e) Exit\n")) << first;

    // Anything but "e" lists again below, without clearing.
    console.type("again");
    const std::string second = console.read_until("(e) Exit\n");
    EXPECT_NE(second.find(own), std::string::npos);
    EXPECT_EQ(second.find("\x1b[2J"), std::string::npos);

    console.type("e");
    const std::string back = console.read_until("Enter your command:\n");
    // Leaving the Logs page clears the screen and redraws Home.
    EXPECT_EQ(page_events(back), (Strings{"CLEAR", "T:Home Page"}));
    console.type("e");
    // The raw wait status is 0 for exit status 0.
    EXPECT_EQ(console.wait(), 0);
}

TEST_F(Console, LogsPageReportsJournalctlFailures) {
    // journalctl exits with status 1: its standard output is not shown, and its standard error is
    // recorded word for word, line end included.
    stand_in("journalctl", "partial listing\n", "Failed to open journal files\n", 1);
    std::string out = run_console({"4", "e"}, environment());
    EXPECT_EQ(out.find("partial listing"), std::string::npos);
    EXPECT_EQ(new_records(), Strings{"Error running journalctl: Failed to open journal files\n"});

    test_support::TempDir empty;
    // With an empty PATH, journalctl cannot be started. The record carries the system error text,
    // the console goes on, and "e" returns Home.
    out = run_console({"4", "e"}, {{"PATH", empty.path().string()}});
    EXPECT_EQ(new_records(), Strings{"Error executing journalctl: No such file or directory"});
    EXPECT_EQ(page_events(out, {"(e) Exit"}),
              (Strings{"T:Home Page", "(e) Exit", "CLEAR", "T:Home Page"}));
}

}  // namespace
}  // namespace console_test
