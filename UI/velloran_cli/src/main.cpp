#include <csignal>
#include <memory>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "constants.hpp"
#include "journal_logger.hpp"
#include "loops.hpp"
#include "terminal.hpp"

int main() {
    return common::run_main([] {
        // A terminal that went away shows as a failed write (a panic with exit status 101), not
        // as a silent death by signal.
        std::signal(SIGPIPE, SIG_IGN);
        // Records go to the journal only, at Info and above; the back end's level admits no
        // Debug or Trace record.
        common::log::set_logger(
            std::make_shared<velloran_cli::JournalLogger>(velloran_cli::syslog_identifier));
        velloran_cli::Terminal terminal;
        return velloran_cli::run_top_level(terminal);
    });
}
