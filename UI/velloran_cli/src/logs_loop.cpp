/*
 * Shows this console's journal records on the Logs page. It runs journalctl with the console's
 * syslog identifier and prints its standard output as lossy UTF-8 text. If the program cannot
 * start or ends in failure, an Error record is written instead of a listing. The page repeats
 * until "e" or the end of input.
 */
#include <cstring>

#include <common/process.hpp>
#include <common/text.hpp>

#include "constants.hpp"
#include "log.hpp"
#include "loops.hpp"
#include "page.hpp"

namespace velloran_cli {

namespace {

// Success means a normal exit with code 0; a child ended by a signal counts as failure.
bool exited_with_success(int wait_status) {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// The journal's records of this console, oldest first, as journalctl lays them out.
void show_listing(Terminal& t) {
    const auto out = common::run_process({"journalctl", "-t", syslog_identifier});
    if (!out) {
        log::error(target_main,
                   std::string("Error executing journalctl: ") + std::strerror(out.error()));
        return;
    }
    if (!exited_with_success(out->wait_status)) {
        log::error(target_main,
                   "Error running journalctl: " + common::lossy_utf8(out->stderr_bytes));
        return;
    }
    t.print_line(common::lossy_utf8(out->stdout_bytes));
}

}  // namespace

LoopEnd run_logs(Terminal& t) {
    for (;;) {
        show_listing(t);
        draw_line(t);
        t.print_line("(e) Exit");
        const auto line = read_typed_line(t);
        if (!line) return LoopEnd::EndOfInput;
        if (line->trimmed == "e") {
            t.clear_screen();
            return LoopEnd::Back;
        }
        // Anything else lists again below the old listing.
    }
}

}  // namespace velloran_cli
