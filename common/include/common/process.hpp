#pragma once
// Runs a program found through PATH with standard input from /dev/null and both output streams
// captured, and gives its raw wait status.

#include <expected>
#include <string>
#include <vector>

namespace common {

struct ProcessOutput {
    int wait_status = 0;  // as waitpid reports it
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// `argv[0]` is looked up through PATH. The error is the errno of a failed start (ENOENT when the
// program is not found, EACCES when it cannot be run), of setting up the child's standard streams,
// or of reading its output; after a failed read the child is still waited for.
[[nodiscard]] std::expected<ProcessOutput, int> run_process(const std::vector<std::string>& argv);

}  // namespace common
