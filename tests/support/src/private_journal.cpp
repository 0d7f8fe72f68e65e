/*
 * Runs a journald of its own for tests inside a private mount namespace. It mounts tmpfs over
 * /run, and over /var/log/journal when that directory exists, so the daemon starts with a fresh
 * socket and fresh files, and the host's are out of this process's view. Entries are read back by
 * running journalctl in export form and parsing the output into field maps. settled_messages first
 * sends a marker record and waits until journalctl lists it, then returns an identifier's
 * messages. wait_for_entries instead polls until a count is reached.
 */
#include "test_support/private_journal.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <systemd/sd-journal.h>

#include <algorithm>

#include <common/process.hpp>

namespace test_support {

namespace {

constexpr const char* journald = "/lib/systemd/systemd-journald";
constexpr const char* journal_socket = "/run/systemd/journal/socket";
// Markers go under an identifier of their own, so that they never show in a listing of the
// identifier under test.
constexpr const char* marker_identifier = "velloran-test-marker";

std::runtime_error os_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits journalctl's export form: "FIELD=value" lines, or for values with control characters
// "FIELD" and a line end, the value's length as 64-bit little-endian, the value and a line end;
// entries are separated by an empty line.
std::vector<JournalEntry> parse_export(const std::string& text) {
    // Entries are built field by field in current and pushed at each empty line.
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
        if (eq != std::string::npos) {
            current[line.substr(0, eq)] = line.substr(eq + 1);
            continue;
        }
        // A line without '=' is a field name whose binary value follows: 8 length bytes, the
        // value, then a newline that the +1 below skips. Parsing stops if the length bytes would
        // run past the text.
        if (pos + 8 > text.size()) break;
        std::uint64_t size = 0;
        // Reads the length little-endian by starting at byte 7. For example, bytes 03 01 00 00 00
        // 00 00 00 give 0x0103, that is 259.
        for (int i = 7; i >= 0; --i) {
            size = (size << 8) |
                   static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
        }
        pos += 8;
        current[line] = text.substr(pos, static_cast<std::size_t>(size));
        pos += static_cast<std::size_t>(size) + 1;
    }
    // A last entry with no blank line after it is still kept.
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

}  // namespace

void enter_private_mount_namespace() {
    // The static flag makes the unshare happen once per process; later PrivateJournal objects
    // reuse the same namespace.
    static bool entered = false;
    if (entered) return;
    if (::unshare(CLONE_NEWNS) != 0) throw os_error("unshare(CLONE_NEWNS)");
    // Marking every mount private, recursively, keeps the tmpfs mounts made below from propagating
    // to the host's namespace.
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
    if (journald_) return;
    std::error_code ec;
    // A socket left over from an earlier daemon would end the readiness wait below at once.
    std::filesystem::remove(journal_socket, ec);
    ChildOptions options;
    options.program = journald;
    options.stdout_file = "/dev/null";
    options.stderr_to_stdout = true;
    journald_.emplace(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // journald counts as ready once its socket exists. The check runs every 10 ms for up to 10 s;
    // after that the daemon is stopped and an error is thrown.
    while (!std::filesystem::exists(journal_socket, ec)) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("journald did not open its socket");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PrivateJournal::stop() {
    if (!journald_) return;
    journald_->stop(SIGTERM);
    journald_.reset();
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
    // operator[] gives an empty text for an entry without MESSAGE, so there is one text per entry.
    for (auto& entry : entries(identifier)) texts.push_back(entry["MESSAGE"]);
    return texts;
}

std::vector<std::string> PrivateJournal::settled_messages(const std::string& identifier) const {
    static int markers = 0;
    // The pid plus a per-process counter makes each marker distinct across calls and across
    // processes that write to the same journal.
    const std::string marker = std::to_string(::getpid()) + "-" + std::to_string(++markers);
    const std::string message_field = "MESSAGE=" + marker;
    const std::string identifier_field = std::string("SYSLOG_IDENTIFIER=") + marker_identifier;
    // sd_journal_send takes printf-style field formats ended by a null pointer. Passing each field
    // through "%s" keeps any percent sign in it from being read as a format.
    if (sd_journal_send("%s", message_field.c_str(), "%s", identifier_field.c_str(), nullptr) < 0) {
        throw std::runtime_error("the journal refused the marker record");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto all = entries(marker_identifier);
        // Only the marker's MESSAGE is compared, since every marker shares one identifier.
        if (std::any_of(all.begin(), all.end(), [&](const JournalEntry& e) {
                const auto it = e.find("MESSAGE");
                return it != e.end() && it->second == marker;
            })) {
            return messages(identifier);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the marker record did not reach the journal");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PrivateJournal::wait_for_entries(const std::string& identifier, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each poll runs journalctl again, so the wait has 20 ms granularity plus journalctl's own
        // run time.
        if (entries(identifier).size() >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
