// The real program on the fast paths: those that end before or without the 30 s waits.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>

#include <common/process.hpp>
#include <test_support/nm_mock.hpp>
#include <test_support/private_bus.hpp>

#include "stand_in_sudo.hpp"

#ifndef NETWARDEN_BINARY
#error "NETWARDEN_BINARY must name the program under test"
#endif

namespace {

using namespace test_support::nm;

// One run of the real program: the mock state it meets, whether `sudo` can be found, and its exact
// standard output, exit status, a part of its standard error and the `sudo` calls it made.
struct Row {
    const char* name;
    std::function<void(NmMock&)> setup;
    bool sudo_on_path;
    std::string out;
    int exit_status;
    std::string err_part;  // a part of standard error ("" when it must be empty)
    std::string units;
};

// gtest prints a parameter with this, so a failure names only the row.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Limited connectivity with an active Ethernet connection: the check is not cut short by
// no-connectivity, and the Ethernet match makes it Ethernet, which the program reports as "Initial
// connection found".
void ethernet_active(NmMock& nm) {
    nm.set_connectivity(connectivity_limited);
    nm.add_active(nm.add_saved(ConnectionId::string("Wired connection 1"), ethernet), "wired");
}

const Row rows[] = {
    {"EthernetAtFirstCheck", ethernet_active, true,
     "Initial connection found\nSetting LED to Breathe\n"
     "LED set successfully: Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", "
     "stderr: \"\" }\n",
     0, "", "systemctl start glow_breathe\n"},
    {"SudoMissing", ethernet_active, false,
     "Initial connection found\nSetting LED to Breathe\n"
     "Error setting LED: No such file or directory (os error 2)\n",
     0, "", ""},
    {"ErrorAtFirstCheck", [](NmMock& nm) { nm.set_connectivity(connectivity_portal); }, true, "",
     101, "\"Failed to identify Connection state\"", ""},
    {"UnknownConnectivityNumber", [](NmMock& nm) { nm.set_connectivity(7); }, true, "", 101,
     "Invalid value for NmConnectivityState", ""},
    // The hotspot runs at the first check but has stopped when it is to be deactivated: its
    // active connection no longer reads as the hotspot, the saved one still does.
    {"HotspotGoneBeforeDeactivation",
     [](NmMock& nm) {
         // Limited connectivity without Ethernet sends the check to the hotspot lookup, which
         // finds it running, so the program tries to deactivate it at start.
         nm.set_connectivity(connectivity_limited);
         const auto saved = nm.add_saved(ConnectionId::string("Hotspot"), wifi);
         nm.add_active(saved, "hotspot");
         nm.script_ids(saved, {"Hotspot", "Office", "Hotspot"});
     },
     true, "Hotspot found on startup. Deactivating...\n", 101,
     "Error deactivating hotspot: \"Hotspot is already inactive\"", ""},
};

// Members are built in declaration order and destroyed in reverse, so the bus outlives the mock,
// and PATH is restored when sudo_ goes.
class NetwardenOnBus : public testing::TestWithParam<Row> {
protected:
    test_support::PrivateBus bus_;
    NmMock nm_;
    netwarden_testing::StandInSudo sudo_;
};

TEST_P(NetwardenOnBus, RunsToItsEnd) {
    const Row& row = GetParam();
    row.setup(nm_);
    // PATH then holds only an empty folder; the child inherits it, so its `sudo` call fails with
    // "No such file or directory" while the exit status stays 0 and standard error stays empty.
    if (!row.sudo_on_path) sudo_.remove_from_path();
    auto run = common::run_process({NETWARDEN_BINARY});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->stdout_bytes, row.out);
    // A run ended by a signal fails here, before its exit status is read.
    ASSERT_TRUE(WIFEXITED(run->wait_status));
    EXPECT_EQ(WEXITSTATUS(run->wait_status), row.exit_status);
    // An empty err_part demands an empty standard error; otherwise only the part must appear, and
    // the whole stream is printed on failure.
    if (row.err_part.empty()) {
        EXPECT_EQ(run->stderr_bytes, "");
    } else {
        EXPECT_NE(run->stderr_bytes.find(row.err_part), std::string::npos) << run->stderr_bytes;
    }
    // calls() is "" when `sudo` never ran, because the record file then does not exist.
    EXPECT_EQ(sudo_.calls(), row.units);
}

// Test names come from the rows' names, so each name must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Table, NetwardenOnBus, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row_info) {
                             return row_info.param.name;
                         });

}  // namespace
