#include "log.hpp"

#include "journal_logger.hpp"

namespace velloran_cli::log {

void record(common::log::Level level, std::string_view target, std::string_view message,
            const std::source_location& where) noexcept {
    if (!common::log::enabled(level)) return;
    const auto logger = common::log::current_logger();
    if (!logger) return;
    const common::log::Record r{level, target, message};
    // The journal back end also takes the statement's source location; any other back end
    // (a test's capture) gets the plain record.
    if (auto* journal = dynamic_cast<JournalLogger*>(logger.get())) {
        journal->write_at(r, where);
    } else {
        logger->write(r);
    }
}

}  // namespace velloran_cli::log
