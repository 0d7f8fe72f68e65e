#pragma once
// The real playhost program run by a test: inside a private mount namespace where a folder of the
// test stands at /opt/media/audio/ (or, with no folder, where that path does not exist), with the
// test's environment (private bus, sound sink) plus extra variables. Its standard output goes to a
// pipe or to a terminal, and both streams are collected while it runs. Killed when the object goes.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <test_support/child_process.hpp>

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

class ServiceProcess : public test_support::ChildProcess {
public:
    explicit ServiceProcess(const ServiceOptions& options);
};

// The line of standard output that contains `text`, without its line end; empty when none does.
std::string line_with(const std::string& output, const std::string& text);

}  // namespace playhost::testing
