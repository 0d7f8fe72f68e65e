#include "test_support/private_journal.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <common/process.hpp>

extern char** environ;

namespace test_support {

namespace {

constexpr const char* journald = "/lib/systemd/systemd-journald";
constexpr const char* journal_socket = "/run/systemd/journal/socket";

std::runtime_error os_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits journalctl's export form: "FIELD=value" lines, entries separated by an empty line.
// (Binary fields, which the records of these tests do not carry, are not decoded.)
std::vector<JournalEntry> parse_export(const std::string& text) {
    std::vector<JournalEntry> entries;
    JournalEntry current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) {
            if (!current.empty()) entries.push_back(std::move(current));
            current.clear();
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

}  // namespace

void enter_private_mount_namespace() {
    static bool entered = false;
    if (entered) return;
    if (::unshare(CLONE_NEWNS) != 0) throw os_error("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw os_error("making / private");
    }
    entered = true;
}

void mount_tmpfs(const std::string& path) {
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        throw os_error("mounting tmpfs on " + path);
    }
}

PrivateJournal::PrivateJournal() {
    enter_private_mount_namespace();
    // journald keeps its sockets under /run/systemd/journal and its volatile files under
    // /run/log/journal; /var/log/journal, when it exists, would take persistent files.
    mount_tmpfs("/run");
    if (std::filesystem::is_directory("/var/log/journal")) mount_tmpfs("/var/log/journal");
    start();
}

PrivateJournal::~PrivateJournal() { stop(); }

void PrivateJournal::start() {
    if (pid_ > 0) return;
    std::error_code ec;
    std::filesystem::remove(journal_socket, ec);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(journald), nullptr};
    const int rc = ::posix_spawn(&pid_, journald, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("starting journald: ") + std::strerror(rc));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(journal_socket, ec)) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("journald did not open its socket");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PrivateJournal::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Without the socket, records are refused at once (as on a machine without a journal).
    std::error_code ec;
    std::filesystem::remove(journal_socket, ec);
}

std::vector<JournalEntry> PrivateJournal::entries(const std::string& identifier) const {
    auto out = common::run_process({"journalctl", "-t", identifier, "-o", "export"});
    if (!out) throw std::runtime_error("journalctl could not be started");
    return parse_export(out->stdout_bytes);
}

std::vector<std::string> PrivateJournal::messages(const std::string& identifier) const {
    std::vector<std::string> texts;
    for (auto& entry : entries(identifier)) texts.push_back(entry["MESSAGE"]);
    return texts;
}

bool PrivateJournal::wait_for_entries(const std::string& identifier, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (entries(identifier).size() >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
