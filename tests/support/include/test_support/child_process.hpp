#pragma once
// A program run by a test as its child: started with arguments and the test's environment (some
// variables set over it or taken out), standard input from /dev/null, standard output on a pipe, a
// terminal or into a file, standard error on a pipe or with standard output. What comes on the
// pipes is collected while the child runs. The child is killed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;                            // after the program's own name
    std::vector<std::pair<std::string, std::string>> environment;  // set over the test's own
    std::vector<std::string> unset_environment;
    bool stdout_terminal = false;  // standard output on a pseudo-terminal instead of a pipe
    // Standard output into this file instead (not collected): a reader of the log that costs the
    // test's process nothing, as the journal would be.
    std::optional<std::filesystem::path> stdout_file;
    bool stderr_to_stdout = false;  // standard error where standard output goes, not collected
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;

    // Waits up to `timeout` until standard output holds `text`.
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits up to `timeout` for the program to end; its exit status, or none (still running, or
    // ended by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends `signal` unless the child is reaped already, and waits for its end.
    void stop(int signal);

private:
    void read_into(int fd, std::string& sink);

    pid_t pid_ = -1;
    bool reaped_ = false;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string out_;  // guarded by m_
    std::string err_;  // guarded by m_
    std::thread out_reader_;
    std::thread err_reader_;
};

}  // namespace test_support
