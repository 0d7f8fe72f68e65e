#pragma once
// What the console meets on the appliance, for a test: its own journal, a private system bus,
// and stand-ins for the commands it runs, found first on its PATH.

#include <map>
#include <string>
#include <vector>

#include <test_support/private_bus.hpp>
#include <test_support/private_journal.hpp>
#include <test_support/temp_dir.hpp>

#include "console_process.hpp"

namespace console_test {

inline constexpr const char* identifier = "velloran-log";

class ConsoleFixture {
public:
    ConsoleFixture();

    // Sets the report that the stand-in prints on standard output (and on standard error, with
    // the exit status) for `command` ("iwconfig", "nmcli" or "journalctl").
    void stand_in(const std::string& command, const std::string& report,
                  const std::string& error_text = "", int status = 0);
    // The arguments each stand-in run got, one line per run.
    std::string stand_in_calls(const std::string& command) const;

    // The console's environment: the stand-ins first on PATH.
    std::map<std::string, std::string> environment() const;

    // The console's records stored since the last call (every record sent before is stored).
    std::vector<std::string> new_records();

    test_support::PrivateJournal journal;
    test_support::PrivateBus bus;
    test_support::TempDir tools;

private:
    std::size_t records_seen_ = 0;
};

}  // namespace console_test
