/*
 * Runs netwarden::startup::initial_check in this process against a NetworkManager mock on a
 * private bus and the recording `sudo`, with only the wait hook replaced so that no real 30 s wait
 * happens. Each row sets the mock's state, may change it during the n-th wait, and is judged by
 * the captured standard output, the `sudo` calls in order and the text of any Panic. The hook
 * writes a mark on standard output so that the expected lines show where each wait fell. A second
 * test follows the hotspot itself: how many connections are active during each wait, and how often
 * it is activated and deactivated.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include <common/panic.hpp>
#include <test_support/nm_mock.hpp>
#include <test_support/private_bus.hpp>

#include "netwarden/startup.hpp"
#include "stand_in_sudo.hpp"

namespace startup_test {
namespace {

using namespace test_support::nm;
using netwarden::startup::StartupHooks;

const std::string led_ok =
    "LED set successfully: Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", "
    "stderr: \"\" }\n";
// What the test's wait writes on standard output, so the lines show where each wait fell.
const std::string wait_mark = "<wait 30s>\n";

// One start-up sequence: the mock state before it, changes during the waits, the expected output
// and `sudo` calls, and the Panic text or nothing when initial_check returns.
struct Row {
    const char* name;
    std::function<void(NmMock&)> setup;
    // Runs during the n-th wait (1, 2), as NetworkManager's state changes while the guard waits.
    std::function<void(NmMock&, int)> during_wait;
    std::string out;
    std::string units;  // the LED units started, in order
    std::optional<std::string> panic;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Returns the saved connection's path, so a caller can also make it active.
std::string saved_hotspot(NmMock& nm) {
    return nm.add_saved(ConnectionId::string("Hotspot"), wifi);
}
// Limited connectivity without Ethernet with the hotspot only saved reads as no connection;
// limited_hotspot_running makes the same state read as hotspot active.
void limited_hotspot_saved(NmMock& nm) {
    nm.set_connectivity(connectivity_limited);
    saved_hotspot(nm);
}
void limited_hotspot_running(NmMock& nm) {
    nm.set_connectivity(connectivity_limited);
    nm.add_active(saved_hotspot(nm), "hotspot");
}
void nothing_changes(NmMock&, int) {}

// The two error rows differ only in when the unreadable connectivity is met: portal before any
// wait, unknown after the first one.
const Row rows[] = {
    {"ConnectedAtFirstCheck",
     [](NmMock& nm) {
         nm.set_connectivity(connectivity_full);
         nm.add_active(nm.add_saved(ConnectionId::string("Home"), wifi), "home");
     },
     nothing_changes, "Initial connection found\nSetting LED to Breathe\n" + led_ok,
     "systemctl start glow_breathe\n", std::nullopt},
    {"NoConnectionAtEitherCheck", limited_hotspot_saved, nothing_changes,
     "No initial connection found\n" + wait_mark +
         "No connection found from 2nd check. Activating hotspot...\nSetting LED to Flash2\n" +
         led_ok,
     "systemctl start glow_flash_2\n", std::nullopt},
    {"ConnectionFoundAtSecondCheck", [](NmMock& nm) { nm.set_connectivity(connectivity_none); },
     [](NmMock& nm, int) { nm.set_connectivity(connectivity_full); },
     "No initial connection found\n" + wait_mark + "Connection found from 2nd check\n" +
         "Setting LED to Breathe\n" + led_ok,
     "systemctl start glow_breathe\n", std::nullopt},
    {"HotspotRunningAtStartThenConnection", limited_hotspot_running,
     [](NmMock& nm, int n) {
         // The output shows two waits before the second check; only the second wait makes
         // connectivity full, so that check finds a connection.
         if (n == 2) nm.set_connectivity(connectivity_full);
     },
     "Hotspot found on startup. Deactivating...\n" + wait_mark + wait_mark +
         "Connection found from 2nd check\nSetting LED to Breathe\n" + led_ok,
     "systemctl start glow_breathe\n", std::nullopt},
    {"HotspotStillRunningAtSecondCheck", limited_hotspot_saved,
     [](NmMock& nm, int) {
         // The expected panic shows that this active connection reads as the running hotspot at
         // the second check, so the guard sets Flash5 and then panics.
         nm.add_active("/org/freedesktop/NetworkManager/Settings/0", "hotspot");
     },
     "No initial connection found\n" + wait_mark + "Setting LED to Flash5\n" + led_ok,
     "systemctl start glow_flash_5\n", "Hotspot did not properly turn off"},
    {"ErrorAtFirstCheck", [](NmMock& nm) { nm.set_connectivity(connectivity_portal); },
     nothing_changes, "", "",
     "Checking the connection failed: \"Failed to identify Connection state\""},
    {"ErrorAtSecondCheck", [](NmMock& nm) { nm.set_connectivity(connectivity_none); },
     [](NmMock& nm, int) { nm.set_connectivity(connectivity_unknown); },
     "No initial connection found\n" + wait_mark, "",
     "Checking the connection failed: \"Failed to identify Connection state\""},
    {"ActivationRefused",
     [](NmMock& nm) {
         limited_hotspot_saved(nm);
         // "ooo" in and "o" out match ActivateConnection's three object paths and its one result;
         // the D-Bus error name given here makes debug() print the name form of BusError.
         nm.fail_method("ActivateConnection", "ooo", "o",
                        "org.freedesktop.NetworkManager.PermissionDenied", "Not authorized");
     },
     nothing_changes,
     "No initial connection found\n" + wait_mark +
         "No connection found from 2nd check. Activating hotspot...\n",
     "",
     "Error activating hotspot: BusError { name: "
     "\"org.freedesktop.NetworkManager.PermissionDenied\", message: \"Not authorized\" }"},
    {"DeactivationRefused",
     [](NmMock& nm) {
         limited_hotspot_running(nm);
         nm.fail_method("DeactivateConnection", "o", "",
                        "org.freedesktop.NetworkManager.PermissionDenied", "Not authorized");
     },
     nothing_changes, "Hotspot found on startup. Deactivating...\n", "",
     "Error deactivating hotspot: BusError { name: "
     "\"org.freedesktop.NetworkManager.PermissionDenied\", message: \"Not authorized\" }"},
};

// NetworkManager on a private bus and a recording `sudo`.
struct Peers {
    // The bus is declared first, so it is built before the mock and destroyed after it.
    test_support::PrivateBus bus_;
    NmMock nm_;
    netwarden_testing::StandInSudo sudo_;
};

// The gtest base is built before Peers, so the bus, mock and `sudo` exist only from the test
// fixture on.
class StartupSequenceOnBus : public testing::TestWithParam<Row>, protected Peers {};
class HotspotSwitchOnBus : public testing::Test, protected Peers {};

TEST_P(StartupSequenceOnBus, LinesWaitsLedAndEnd) {
    const Row& row = GetParam();
    row.setup(nm_);
    // Counted up before during_wait runs, so the first wait passes 1.
    int waits = 0;
    StartupHooks hooks = netwarden::startup::real_hooks();
    // Every wait the guard asks for must be 30 s; the hook returns at once instead of sleeping.
    hooks.wait = [&](std::chrono::seconds d) {
        EXPECT_EQ(d, std::chrono::seconds(30));
        std::fputs(wait_mark.c_str(), stdout);
        // Flushed at once so that the mark lands in the captured output between the lines written
        // before and after the wait.
        std::fflush(stdout);
        row.during_wait(nm_, ++waits);
    };

    std::optional<std::string> panic;
    testing::internal::CaptureStdout();
    // A Panic is caught so that the captured standard output is still read and the expected lines
    // before the panic can be compared.
    try {
        netwarden::startup::initial_check(hooks);
    } catch (const common::Panic& p) {
        panic = p.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
    EXPECT_EQ(sudo_.calls(), row.units);
    EXPECT_EQ(panic, row.panic);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupSequenceOnBus, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row_info) {
                             return row_info.param.name;
                         });

TEST_F(HotspotSwitchOnBus, IsSwitchedOffAndOnAsTheChecksFind) {
    // Running at start, off after the deactivation; on again when the second check finds nothing.
    limited_hotspot_running(nm_);
    std::vector<std::size_t> active_during_waits;
    StartupHooks hooks = netwarden::startup::real_hooks();
    // Records how many connections are active during each wait.
    hooks.wait = [&](std::chrono::seconds) {
        active_during_waits.push_back(nm_.active_connections().size());
    };
    testing::internal::CaptureStdout();
    netwarden::startup::initial_check(hooks);
    const auto out = testing::internal::GetCapturedStdout();
    // Both waits see none: the hotspot was stopped before the first wait and is started again only
    // after the second check; afterwards it is the one active connection.
    EXPECT_EQ(active_during_waits, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(nm_.calls_of("DeactivateConnection"), 1u);
    EXPECT_EQ(nm_.calls_of("ActivateConnection"), 1u);
    EXPECT_EQ(nm_.active_connections().size(), 1u);
    EXPECT_EQ(sudo_.calls(), "systemctl start glow_flash_2\n");
}

}  // namespace
}  // namespace startup_test
