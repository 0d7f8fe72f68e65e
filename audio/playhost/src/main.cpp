#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <common/panic.hpp>

#include "startup.hpp"

int main() {
    // A log reader that went away (a closed pipe) must not end the music: the logger drops the
    // line instead of the process dying of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = common::run_main([]() -> int { playhost::run_service(); });
    // Only a panic comes back here. The engine's threads are still running: leave at once, without
    // destroying what they may be using.
    std::fflush(stdout);
    std::_Exit(status);
}
