/*
 * Sends records through JournalLogger into a private systemd journal and reads them back. The
 * first test checks the fields each record carries. The second checks that a record refused while
 * the journal is stopped is lost and that later logging still arrives. The fixture installs the
 * global logger around each test, so the calls to log::error, log::warn and log::info below all
 * reach this journal.
 */
#include "journal_logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <test_support/private_journal.hpp>

#include "log.hpp"

namespace velloran_cli {
namespace {

class JournalRecords : public ::testing::Test {
protected:
    // Members are built before this body runs, so the private journal exists before the logger is
    // installed. "velloran-log" becomes each entry's SYSLOG_IDENTIFIER.
    JournalRecords() { common::log::set_logger(std::make_shared<JournalLogger>("velloran-log")); }
    // Runs before journal_ is destroyed and removes the global logger, so later tests do not write
    // through a logger tied to this journal.
    ~JournalRecords() override { common::log::set_logger(nullptr); }
    test_support::PrivateJournal journal_;
};

TEST_F(JournalRecords, CarryTheConsolesFields) {
    // The three calls below sit on consecutive lines, so entry i is expected at CODE_LINE line +
    // i. Inserting a line between them breaks the check.
    const int line = __LINE__ + 1;
    log::error("velloran_cli::functions", "Error: Failed to get volume: gone");
    log::warn("velloran_cli", "Warning: Invalid input. Please enter '1', '2', '3', '4' or 'e'.");
    log::info("velloran_cli", "Info: Audio successfully paused");
    // Below the back end's level: never written.
    common::log::debug("velloran_cli", "debug");

    // Exactly three entries arrive, which also shows that the debug record was dropped.
    ASSERT_TRUE(journal_.wait_for_entries("velloran-log", 3));
    const auto entries = journal_.entries("velloran-log");
    ASSERT_EQ(entries.size(), 3u);
    struct Row {
        const char* message;
        const char* priority;
        const char* target;
    };
    const Row rows[] = {
        {"Error: Failed to get volume: gone", "3", "velloran_cli::functions"},
        {"Warning: Invalid input. Please enter '1', '2', '3', '4' or 'e'.", "4", "velloran_cli"},
        {"Info: Audio successfully paused", "5", "velloran_cli"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto e = entries[i];
        EXPECT_EQ(e["MESSAGE"], rows[i].message);
        // These are syslog priority numbers: 3 for the error, 4 for the warning and 5 for the info
        // record.
        EXPECT_EQ(e["PRIORITY"], rows[i].priority);
        EXPECT_EQ(e["SYSLOG_IDENTIFIER"], "velloran-log");
        EXPECT_EQ(e["SYSLOG_PID"], std::to_string(::getpid()));
        EXPECT_EQ(e["CODE_MODULE"], rows[i].target);
        EXPECT_EQ(e["TARGET"], rows[i].target);
        // This must match the source path the logger records for this file, so moving the file
        // changes the expected value.
        EXPECT_EQ(e["CODE_FILE"], "UI/velloran_cli/tests/journal_logger_test.cpp");
        EXPECT_EQ(e["CODE_LINE"], std::to_string(line + static_cast<int>(i)));
    }
}

TEST_F(JournalRecords, ARefusedRecordIsDroppedAndLoggingGoesOn) {
    // With the journal stopped, the warning below is refused. The logger drops it without failing,
    // and the next record still gets through.
    journal_.stop();
    log::warn("velloran_cli", "Warning: lost while the journal is away");
    journal_.start();
    log::info("velloran_cli", "Info: Message deployed");
    ASSERT_TRUE(journal_.wait_for_entries("velloran-log", 1));
    EXPECT_EQ(journal_.messages("velloran-log"),
              std::vector<std::string>{"Info: Message deployed"});
}

}  // namespace
}  // namespace velloran_cli
