#pragma once
// The real playhost program run by a test: inside a private mount namespace where a folder of the
// test stands at /opt/media/audio/ (or, with no folder, where that path does not exist), with the
// test's environment (private bus, sound sink) plus extra variables. Its standard output goes to a
// pipe or to a terminal, and both streams are collected while it runs. Killed when the object goes.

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

namespace playhost::testing {

struct ServiceOptions {
    std::optional<std::filesystem::path> media;  // none: the media folder is missing
    std::vector<std::pair<std::string, std::string>> environment;  // set in addition
    std::vector<std::string> unset_environment;
    bool stdout_terminal = false;  // standard output on a pseudo-terminal instead of a pipe
    // Standard output into this file instead (not collected): a reader of the log that costs the
    // test's process nothing, as the journal would be.
    std::optional<std::filesystem::path> stdout_file;
};

class ServiceProcess {
public:
    explicit ServiceProcess(const ServiceOptions& options);
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess();

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;

    // Waits up to `timeout` until standard output holds `text`.
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits up to `timeout` for the program to end; its exit status, or none (still running, or
    // ended by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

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

// The line of standard output that contains `text`, without its line end; empty when none does.
std::string line_with(const std::string& output, const std::string& text);

}  // namespace playhost::testing
