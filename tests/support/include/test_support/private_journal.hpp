#pragma once
// A journal of a test's own: a standalone systemd-journald whose sockets and files live on tmpfs
// mounts in a private mount namespace of the test process, so the test's children (the program
// under test, journalctl) see only this journal and parallel tests do not meet. Needs root.
//
// Create it on the thread that starts the children (the mount namespace belongs to that thread
// and is inherited by the processes it starts); journald is stopped when the object goes.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"

namespace test_support {

// Moves the calling thread (once per process) into a mount namespace of its own whose mounts do
// not propagate back. Throws std::runtime_error when that is not allowed.
void enter_private_mount_namespace();

// Mounts an empty tmpfs over `path` (an existing folder) in that namespace.
void mount_tmpfs(const std::string& path);

// One journal entry as journalctl's export form gives it: field name to value.
using JournalEntry = std::map<std::string, std::string>;

class PrivateJournal {
public:
    PrivateJournal();
    PrivateJournal(const PrivateJournal&) = delete;
    PrivateJournal& operator=(const PrivateJournal&) = delete;
    ~PrivateJournal();

    // Stops journald (records sent afterwards are refused) or starts it again.
    void stop();
    void start();

    // The entries with this syslog identifier, oldest first.
    std::vector<JournalEntry> entries(const std::string& identifier) const;
    // Their MESSAGE fields.
    std::vector<std::string> messages(const std::string& identifier) const;
    // The messages stored under the identifier once every record sent before this call is stored:
    // it sends a marker record (under an identifier of its own) and waits for it, as journald
    // takes the records of its socket in order.
    std::vector<std::string> settled_messages(const std::string& identifier) const;
    // Waits up to `timeout` until at least `count` entries with the identifier are stored.
    bool wait_for_entries(const std::string& identifier, std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::optional<ChildProcess> journald_;
};

}  // namespace test_support
