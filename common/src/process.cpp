#include "common/process.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace common {

namespace {

struct Pipe {
    UniqueFd read_end, write_end;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
public:
    SpawnActions() : init_error_(posix_spawn_file_actions_init(&a_)) {}
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (init_error_ == 0) posix_spawn_file_actions_destroy(&a_);
    }
    int init_error() const { return init_error_; }
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
    int init_error_;
};

// The child's standard input from /dev/null and its output and error into the pipes' write ends.
// The error is the errno of the step that failed: without it the child would read and write the
// caller's own streams, so the command cannot be run.
int redirect_streams(SpawnActions& actions, int out_fd, int err_fd) {
    if (const int rc = actions.init_error()) return rc;
    if (const int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                        O_RDONLY, 0))
        return rc;
    if (const int rc = posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDOUT_FILENO))
        return rc;
    return posix_spawn_file_actions_adddup2(actions.get(), err_fd, STDERR_FILENO);
}

// Reads both pipes to their ends without letting either fill up. The error is the errno of a
// failed poll or read; what was read so far is then incomplete.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;
                --open_count;
            } else if (errno != EINTR) {
                return errno;
            }
        }
    }
    return 0;
}

// Waits for the child to end, so that it leaves no zombie behind.
int reap(pid_t pid, int& wait_status) {
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

std::expected<ProcessOutput, int> run_process(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(EINVAL);
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());

    SpawnActions actions;
    if (const int rc = redirect_streams(actions, out_pipe->write_end.get(),
                                        err_pipe->write_end.get()))
        return std::unexpected(rc);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid;
    const int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    if (rc != 0) return std::unexpected(rc);
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();

    ProcessOutput output;
    if (const int drain_error = drain(out_pipe->read_end.get(), err_pipe->read_end.get(),
                                      output.stdout_bytes, output.stderr_bytes)) {
        // Closed before the wait: a child still writing then ends on a broken pipe instead of
        // waiting for a reader that will never come.
        out_pipe->read_end.reset();
        err_pipe->read_end.reset();
        reap(pid, output.wait_status);
        return std::unexpected(drain_error);
    }
    if (const int wait_error = reap(pid, output.wait_status)) return std::unexpected(wait_error);
    return output;
}

}  // namespace common
