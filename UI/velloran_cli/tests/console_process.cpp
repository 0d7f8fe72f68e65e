/*
 * Runs the console binary under test as a child process. Its standard input and output are pipes
 * and its standard error goes to a temporary file. type writes to its input, and read_some polls
 * its output into output_. read_until and rest hand that output out in order, with taken_ as the
 * cursor. wait drains the output until it ends or the deadline passes, then reaps the child. The
 * destructor kills and reaps a child that is still running and removes the standard error file.
 */
#include "console_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace console_test {

namespace {

// Example: overrides {PATH: dir} replace PATH and keep every other variable. The key is the text
// before the first '='.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        if (!overrides.contains(key)) env.push_back(entry);
    }
    for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
    return env;
}

}  // namespace

ConsoleProcess::ConsoleProcess(const std::map<std::string, std::string>& environment) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child's exec. dup2 clears close-on-exec on
    // the new descriptor, so the child's 0, 1 and 2 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // mkostemp replaces the XXXXXX in tmpl itself, so stderr_path_ gets the real file name.
    char tmpl[] = "/tmp/velloran-cli-stderr-XXXXXX";
    const int err_fd = ::mkostemp(tmpl, O_CLOEXEC);
    stderr_path_ = tmpl;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    auto env = environment_with(environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VELLORAN_CLI_PATH), nullptr};
    const int rc = ::posix_spawn(&pid_, VELLORAN_CLI_PATH, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err_fd);
    // The parent keeps the write end of the input pipe and the read end of the output pipe. It
    // closed the child's ends above, so the output reaches its end once the child's copy closes.
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    // posix_spawn returns an error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("starting the console: ") + std::strerror(rc));
    }
}

ConsoleProcess::~ConsoleProcess() {
    // Killing and then waiting reaps the child, so no zombie is left behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    ::unlink(stderr_path_.c_str());
}

void ConsoleProcess::type(std::string_view line) { type_raw(std::string(line) + "\n"); }

void ConsoleProcess::type_raw(std::string_view bytes) {
    // SIGPIPE would end the test program if the console is gone; the write error is enough.
    ::signal(SIGPIPE, SIG_IGN);
    while (!bytes.empty()) {
        const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted write is retried. A partial write loops on with the bytes left over.
            if (errno == EINTR) continue;
            ADD_FAILURE() << "writing to the console: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ConsoleProcess::close_input() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void ConsoleProcess::close_output() {
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
    eof_ = true;
}

bool ConsoleProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    // Once the output has ended, no further read is tried.
    if (eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is rounded down to whole milliseconds, so with under 1 ms left it returns
    // without polling.
    if (left.count() <= 0) return false;
    pollfd pfd{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A poll time-out returns false. EINTR returns true, so the caller loops and polls again
    // before the deadline.
    if (ready <= 0) return ready < 0 && errno == EINTR;
    char buf[4096];
    const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    // A read of 0 means every write end has closed. A read error also ends reading for good.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string ConsoleProcess::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The search starts at taken_, so a marker returned before is not found again. Two calls
        // for "Enter your command:\n" return two successive prompts.
        const std::size_t found = output_.find(marker, taken_);
        if (found != std::string::npos) {
            const std::size_t end = found + marker.size();
            std::string text = output_.substr(taken_, end - taken_);
            taken_ = end;
            return text;
        }
        // Gives up only when nothing was read and either the output has ended or the deadline has
        // passed. A read without the marker, or an EINTR, loops again.
        if (!read_some(deadline) && (eof_ || std::chrono::steady_clock::now() >= deadline)) {
            ADD_FAILURE() << "no \"" << marker << "\" in the console's output:\n"
                          << output_.substr(taken_);
            return rest();
        }
    }
}

std::string ConsoleProcess::rest() {
    std::string text = output_.substr(taken_);
    taken_ = output_.size();
    return text;
}

int ConsoleProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_ && std::chrono::steady_clock::now() < deadline) read_some(deadline);
    int status = -1;
    for (;;) {
        // WNOHANG polls every 10 ms until the child is reaped or the deadline passes.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the console did not end";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status = -1;
            break;
        }
        ::usleep(10000);
    }
    // Clearing the pid keeps the destructor from killing or waiting on the child again.
    pid_ = -1;
    return status;
}

std::string ConsoleProcess::error_output() const {
    std::ifstream in(stderr_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> page_events(const std::string& output,
                                     const std::vector<std::string>& extra) {
    static const char* const titles[] = {"Home Page", "Network Connection", "LED Status",
                                         "Music Player"};
    std::vector<std::string> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Each clear sequence becomes a CLEAR event and is erased, so a title that follows it on
        // the same line still matches. The search restarts from the beginning after each erase.
        for (std::size_t pos = line.find("\x1b[2J"); pos != std::string::npos;
             pos = line.find("\x1b[2J")) {
            events.push_back("CLEAR");
            line.erase(pos, 4);
        }
        for (const char* title : titles) {
            // A title line is exactly 30 characters, with the title starting at (30 - length) / 2,
            // as centred_title pads it. Example: "LED Status" (10 characters) starts at column 10.
            if (line.size() == 30 && line.find(title) != std::string::npos &&
                line.find_first_not_of(' ') == (30 - std::strlen(title)) / 2) {
                events.push_back(std::string("T:") + title);
            }
        }
        for (const auto& e : extra) {
            // An extra line counts only as a whole line, after its clear sequences are removed.
            if (line == e) events.push_back(e);
        }
    }
    return events;
}

std::string run_console(const std::vector<std::string>& lines,
                        const std::map<std::string, std::string>& environment) {
    ConsoleProcess console(environment);
    // All lines are written before the input closes. The console then reads them from the pipe
    // buffer one at a time.
    for (const auto& line : lines) console.type(line);
    console.close_input();
    // The output is returned even when the status check fails.
    const int status = console.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", stderr: " << console.error_output();
    return console.output();
}

}  // namespace console_test
