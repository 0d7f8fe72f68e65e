#pragma once
// The console's log back end: every record goes to the systemd journal, never to the terminal.

#include <source_location>
#include <string>

#include <common/log.hpp>

namespace velloran_cli {

class JournalLogger : public common::log::Logger {
public:
    explicit JournalLogger(std::string identifier);

    common::log::Level max_level() const noexcept override { return common::log::Level::Info; }
    // A record without a source location of its own.
    void write(const common::log::Record& record) noexcept override;
    // Writes MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, SYSLOG_PID, CODE_FILE, CODE_LINE, CODE_MODULE
    // and TARGET. A record the journal does not take is dropped: logging never ends the console.
    void write_at(const common::log::Record& record, const std::source_location& where) noexcept;

private:
    std::string identifier_field_;  // "SYSLOG_IDENTIFIER=..."
    std::string pid_field_;         // "SYSLOG_PID=..."
};

// The journal's priority for a level: "3" for Error, "4" for Warning, "5" for Info (and, though the
// console never writes them, "6" for Debug and "7" for Trace).
const char* journal_priority(common::log::Level level) noexcept;

}  // namespace velloran_cli
