/*
 * Runs a program as a child process and gathers its stdout and stderr on reader threads into
 * strings guarded by one mutex. The constructor builds the pipes or terminal and all argv and
 * environment pointers before fork, and each reader drains one read end until it closes. stop and
 * wait_exit reap the child and set reaped_. The destructor kills an unreaped child and joins the
 * readers.
 */
#include "test_support/child_process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// Keeps each inherited variable unless its name is listed to unset or to override, then appends
// the overrides, so an overridden name appears once, with its new value.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& u : options.unset_environment) dropped = dropped || u == name;
        for (const auto& [n, v] : options.environment) dropped = dropped || n == name;
        if (!dropped) env.push_back(entry);
    }
    for (const auto& [n, v] : options.environment) env.push_back(n + "=" + v);
    return env;
}

// The pointers point into `strings`, which must outlive them; the trailing null ends the list as
// execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    std::vector<std::string> argv_s = {options.program.string()};
    argv_s.insert(argv_s.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env_s = child_environment(options);
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);

    int out_fds[2] = {-1, -1};  // [read, write]
    if (options.stdout_file) {
        out_fds[1] = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                            0644);
        // With a file for stdout, the reader gets /dev/null, which ends at once, so out() stays
        // empty and the output is only in the file.
        out_fds[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out_fds[0] < 0 || out_fds[1] < 0) throw std::runtime_error("open stdout file");
    } else if (options.stdout_terminal) {
        // The child writes to the slave end and the reader reads the master, so the program sees a
        // terminal on stdout.
        if (::openpty(&out_fds[0], &out_fds[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::fcntl(out_fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out_fds[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(out_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int err_fds[2] = {-1, -1};
    if (!options.stderr_to_stdout && ::pipe2(err_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child, stdin comes from /dev/null, and dup2 leaves the new descriptors 0 to 2 open
    // across exec while every close-on-exec original closes. execve takes argv[0] as a path, with
    // no PATH search; exit status 127 reports that exec failed.
    if (pid_ == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_fds[1], 1);
        ::dup2(options.stderr_to_stdout ? out_fds[1] : err_fds[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fds[1]);
    // The parent's copy of the write end is closed first, so the reader sees end of file once the
    // child's copies close.
    out_reader_ = std::thread([this, fd = out_fds[0]] { read_into(fd, out_); });
    if (!options.stderr_to_stdout) {
        ::close(err_fds[1]);
        err_reader_ = std::thread([this, fd = err_fds[0]] { read_into(fd, err_); });
    }
}

ChildProcess::~ChildProcess() {
    stop(SIGKILL);
    out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::stop(int signal) {
    // Once reaped, the pid may belong to another process, so no signal is sent again.
    if (reaped_) return;
    ::kill(pid_, signal);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void ChildProcess::read_into(int fd, std::string& sink) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of the pipe, or EIO once the terminal's last writer is gone
        std::lock_guard lk(m_);
        sink.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
    }
    ::close(fd);
}

std::string ChildProcess::out() const {
    std::lock_guard lk(m_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lk(m_);
    return err_;
}

bool ChildProcess::wait_for_output(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return out_.find(text) != std::string::npos; });
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // The exit code for a normal exit; nullopt when a signal ended the child, and also when
        // the deadline passes first.
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace test_support
