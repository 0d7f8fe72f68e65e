// The console on a real terminal (a tmux pane): the clear sequence erases the display without
// moving the cursor, so the next page starts where the cursor stood; a redraw without clearing
// prints the page below the old one.

#include <gtest/gtest.h>

#include <thread>

#include <common/process.hpp>
#include <test_support/temp_dir.hpp>

#include "console_fixture.hpp"

namespace console_test {
namespace {

using Strings = std::vector<std::string>;

// A tmux server of the test's own (its socket in a temporary folder), killed when the object goes.
class Tmux {
public:
    explicit Tmux(const std::string& command) {
        run({"new-session", "-d", "-s", "cli", "-x", "100", "-y", "60", command});
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux() { (void)common::run_process({"tmux", "-S", socket_, "kill-server"}); }

    void type(const std::string& line) {
        run({"send-keys", "-t", "cli", "-l", line});
        run({"send-keys", "-t", "cli", "Enter"});
    }

    Strings screen() {
        const auto out = run({"capture-pane", "-p", "-t", "cli"});
        Strings rows;
        std::size_t pos = 0;
        while (pos < out.size()) {
            const std::size_t nl = out.find('\n', pos);
            rows.push_back(out.substr(pos, nl - pos));
            pos = nl == std::string::npos ? out.size() : nl + 1;
        }
        return rows;
    }

    // Waits (bounded) until row `row` of the screen reads `text`; gives the screen.
    Strings wait_for_row(std::size_t row, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            Strings rows = screen();
            if (rows.size() > row && rows[row] == text) return rows;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "row " << row << " never read \"" << text << "\"; screen:\n"
                              << ::testing::PrintToString(rows);
                return rows;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        auto out = common::run_process(args);
        if (!out || out->wait_status != 0) {
            throw std::runtime_error("tmux " + args[3] +
                                     " failed: " + (out ? out->stderr_bytes : ""));
        }
        return out->stdout_bytes;
    }

    test_support::TempDir dir_;
    std::string socket_ = (dir_ / "tmux.sock").string();
};

class ConsoleTerminal : public ::testing::Test, protected ConsoleFixture {};

TEST_F(ConsoleTerminal, ClearsWithoutMovingTheCursorAndRedrawsBelow) {
    Tmux tmux("env PATH='" + environment().at("PATH") + "' " + VELLORAN_CLI_PATH);
    const std::string line(50, '-');
    const std::string title = "          Home Page";  // tmux drops trailing spaces
    // The first page fills rows 0 to 10, its prompt last.
    Strings rows = tmux.wait_for_row(10, "Enter your command:");
    EXPECT_EQ(rows[0], line);
    EXPECT_EQ(rows[1], title);

    // Out of range: the page again below the old one (row 11 holds the typed line).
    tmux.type("5");
    rows = tmux.wait_for_row(22, "Enter your command:");
    EXPECT_EQ(rows[1], title);
    EXPECT_EQ(rows[11], "5");
    EXPECT_EQ(rows[13], title);

    // Not a number: the display is erased and the page starts where the cursor stood (row 24).
    tmux.type("x");
    rows = tmux.wait_for_row(34, "Enter your command:");
    for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(rows[r], "") << "row " << r;
    EXPECT_EQ(rows[24], line);
    EXPECT_EQ(rows[25], title);
    tmux.type("e");
}

}  // namespace
}  // namespace console_test
