#include "journal_logger.hpp"

#include <sys/uio.h>
// The records carry the location of the console's own log statement, not of this file.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace velloran_cli {

const char* journal_priority(common::log::Level level) noexcept {
    switch (level) {
        case common::log::Level::Error: return "3";
        case common::log::Level::Warn: return "4";
        case common::log::Level::Info: return "5";
        case common::log::Level::Debug: return "6";
        case common::log::Level::Trace: return "7";
    }
    std::unreachable();
}

JournalLogger::JournalLogger(std::string identifier)
    : identifier_field_("SYSLOG_IDENTIFIER=" + std::move(identifier)),
      pid_field_("SYSLOG_PID=" + std::to_string(::getpid())) {}

void JournalLogger::write(const common::log::Record& record) noexcept {
    write_at(record, std::source_location());
}

void JournalLogger::write_at(const common::log::Record& record,
                             const std::source_location& where) noexcept {
    try {
        const std::string message = "MESSAGE=" + std::string(record.message);
        const std::string priority = std::string("PRIORITY=") + journal_priority(record.level);
        const std::string file = std::string("CODE_FILE=") + where.file_name();
        const std::string line = "CODE_LINE=" + std::to_string(where.line());
        const std::string module = "CODE_MODULE=" + std::string(record.target);
        const std::string target = "TARGET=" + std::string(record.target);
        const std::array<const std::string*, 8> fields = {
            &message, &priority, &identifier_field_, &pid_field_, &file, &line, &module, &target};
        std::array<iovec, fields.size()> iov{};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            iov[i].iov_base = const_cast<char*>(fields[i]->data());
            iov[i].iov_len = fields[i]->size();
        }
        // The result is ignored on purpose: a journal that is away or refuses the record must
        // not stop the operator's work.
        (void)sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
    } catch (...) {
        // Out of memory while building the fields: the record is lost, the console goes on.
    }
}

}  // namespace velloran_cli
