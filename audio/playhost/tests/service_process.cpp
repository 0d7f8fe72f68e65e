/*
 * Runs the program under test inside its own mount namespace. unshare starts a shell that mounts a
 * tmpfs over /opt and, when the options name a media folder, bind-mounts it at /opt/media/audio.
 * The shell then execs the binary, which inherits the child options for environment and output.
 * line_with picks one whole line out of collected output.
 */
#include "service_process.hpp"

#ifndef PLAYHOST_BINARY
#error "PLAYHOST_BINARY must name the program under test"
#endif

namespace playhost::testing {

namespace {

// Makes /opt/media/audio/ the test's folder (or absent) for this process only: a tmpfs over /opt
// keeps the machine's own /opt untouched and out of sight.
constexpr const char* namespace_script =
    "mount -t tmpfs tmpfs /opt && mkdir -p /opt/media && "
    "if [ -n \"$1\" ]; then mkdir /opt/media/audio && mount --bind \"$1\" /opt/media/audio; fi && "
    "exec \"$2\"";

// The shell receives "sh" as $0, the media folder as $1 and the binary as $2. An absent folder
// becomes an empty $1, so the script's -n test skips the bind and /opt/media/audio never exists.
test_support::ChildOptions child_options(const ServiceOptions& options) {
    test_support::ChildOptions child;
    child.program = "/usr/bin/unshare";
    // Private propagation keeps the tmpfs and bind mounts inside the new namespace.
    child.arguments = {
        "--mount",      "--propagation",  "private", "/bin/sh",
        "-c",           namespace_script, "sh",      options.media ? options.media->string() : "",
        PLAYHOST_BINARY};
    child.environment = options.environment;
    child.unset_environment = options.unset_environment;
    child.stdout_terminal = options.stdout_terminal;
    child.stdout_file = options.stdout_file;
    return child;
}

}  // namespace

ServiceProcess::ServiceProcess(const ServiceOptions& options)
    : test_support::ChildProcess(child_options(options)) {}

// Only the first occurrence counts. For example, output "a\nx INFO y\r\nb" with text "INFO" gives
// "x INFO y"; the carriage return is dropped because a terminal writes CRLF line ends.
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
