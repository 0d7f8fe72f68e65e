/*
 * Starts the program under test through unshare and a shell script that mounts a tmpfs over /opt
 * and binds the test's folder there, with a filtered environment and its standard streams wired to
 * pipes, a terminal or a file. Two reader threads drain standard output and error into strings
 * under one mutex and wake waiters after each chunk. wait_for_output sleeps on that condition,
 * while wait_exit polls waitpid. The destructor kills and reaps the child unless wait_exit already
 * reaped it, then joins the readers.
 */
#include "service_process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef PLAYHOST_BINARY
#error "PLAYHOST_BINARY must name the program under test"
#endif

extern char** environ;

namespace playhost::testing {

namespace {

// Makes /opt/media/audio/ the test's folder (or absent) for this process only: a tmpfs over /opt
// keeps the machine's own /opt untouched and out of sight.
constexpr const char* namespace_script =
    "mount -t tmpfs tmpfs /opt && mkdir -p /opt/media && "
    "if [ -n \"$1\" ]; then mkdir /opt/media/audio && mount --bind \"$1\" /opt/media/audio; fi && "
    "exec \"$2\"";

// Keeps each inherited variable whose name is in neither list, then appends the set ones. For
// example, inherited PATH=/bin with environment {PATH, /x} yields only PATH=/x, placed last.
std::vector<std::string> child_environment(const ServiceOptions& options) {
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

// Pointers into the strings' own buffers plus the closing null that execve needs; they stay valid
// only while `strings` lives unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

ServiceProcess::ServiceProcess(const ServiceOptions& options) {
    // The script sees "sh" as $0, the media folder as $1 and the binary as $2; with no folder $1
    // is empty, so the bind is skipped and /opt/media/audio/ never exists.
    std::vector<std::string> argv_s = {"unshare", "--mount", "--propagation", "private", "/bin/sh",
                                       "-c", namespace_script, "sh",
                                       options.media ? options.media->string() : "",
                                       PLAYHOST_BINARY};
    // Built before fork, so the child makes only system calls between fork and execve.
    std::vector<std::string> env_s = child_environment(options);
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);

    // The reader thread reads out_fds[0]; out_fds[1] becomes the child's descriptor 1.
    int out_fds[2] = {-1, -1};  // [read, write]
    if (options.stdout_file) {
        // The reader gets /dev/null, which is at end of file at once, so out_ stays empty.
        out_fds[1] = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out_fds[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out_fds[0] < 0 || out_fds[1] < 0) throw std::runtime_error("open stdout file");
    } else if (options.stdout_terminal) {
        // The child writes to the terminal side, so isatty is true there; the reader reads the
        // other side.
        if (::openpty(&out_fds[0], &out_fds[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::fcntl(out_fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out_fds[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(out_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int err_fds[2] = {-1, -1};
    // Standard error is always a pipe.
    if (::pipe2(err_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // dup2 leaves the copies on 0, 1 and 2 without close-on-exec, so they survive execve while
        // the originals opened with O_CLOEXEC are closed.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_fds[1], 1);
        ::dup2(err_fds[1], 2);
        ::execve("/usr/bin/unshare", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fds[1]);
    ::close(err_fds[1]);
    // The parent's write ends are closed first; otherwise a reader would never see end of file.
    out_reader_ = std::thread([this, fd = out_fds[0]] { read_into(fd, out_); });
    err_reader_ = std::thread([this, fd = err_fds[0]] { read_into(fd, err_); });
}

ServiceProcess::~ServiceProcess() {
    // Skipped once wait_exit has reaped the child, so a pid that may be reused is never killed.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    out_reader_.join();
    err_reader_.join();
}

// Notifies after each appended chunk, so wait_for_output checks again.
void ServiceProcess::read_into(int fd, std::string& sink) {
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

std::string ServiceProcess::out() const {
    std::lock_guard lk(m_);
    return out_;
}

std::string ServiceProcess::err() const {
    std::lock_guard lk(m_);
    return err_;
}

bool ServiceProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(m_);
    // True at once if the text is already there; false once the timeout passes without it.
    return cv_.wait_for(lk, timeout, [&] { return out_.find(text) != std::string::npos; });
}

std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Polls every 10 ms. A child ended by a signal is still reaped but gives no status.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Only the first occurrence counts. For example, with "a x\r\nb" and "x": no earlier newline gives
// start 0, the newline at 4 is the end, and "a x\r" loses its '\r' to become "a x".
std::string line_with(const std::string& output, const std::string& text) {
    const auto at = output.find(text);
    if (at == std::string::npos) return {};
    const auto begin = output.rfind('\n', at);
    const auto start = begin == std::string::npos ? 0 : begin + 1;
    auto end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace playhost::testing
