#pragma once
// The console binary run as a child of the test, its standard input and output on pipes. The
// test types lines and reads what the console printed; the child is killed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace console_test {

using namespace std::chrono_literals;

class ConsoleProcess {
public:
    // Starts the console with the test's environment, `environment` overriding single variables.
    explicit ConsoleProcess(const std::map<std::string, std::string>& environment = {});
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;
    ~ConsoleProcess();

    // Types `line` and a line end.
    void type(std::string_view line);
    void type_raw(std::string_view bytes);
    // Ends standard input.
    void close_input();
    // Stops reading standard output: the console's next write fails.
    void close_output();

    // Reads until the output not yet taken contains `marker`; gives that output up to and
    // including the marker. Fails the test (and gives what came) on time-out or end of output.
    std::string read_until(std::string_view marker, std::chrono::milliseconds timeout = 10s);
    // Waits for the end; gives the raw wait status (-1 after a time-out, the child then killed).
    int wait(std::chrono::milliseconds timeout = 15s);
    // Everything printed so far, and what is not yet taken by read_until.
    const std::string& output() const { return output_; }
    std::string rest();
    std::string error_output() const;

    pid_t pid() const { return pid_; }

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string stderr_path_;
    std::string output_;
    std::size_t taken_ = 0;
    bool eof_ = false;
};

// The console's output as a list of events: each page title ("T:Home Page"), each clear sequence
// ("CLEAR"), and the lines `extra` names, in order.
std::vector<std::string> page_events(const std::string& output,
                                     const std::vector<std::string>& extra = {});

// Runs the console on `lines` (typed at once, then the end of input) and gives its output;
// expects exit status 0.
std::string run_console(const std::vector<std::string>& lines,
                        const std::map<std::string, std::string>& environment = {});

}  // namespace console_test
