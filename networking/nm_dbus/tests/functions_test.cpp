/*
 * Drives check_connection against a mocked NetworkManager on a private bus, one table row per
 * case. Each row sets the connectivity number, a setup that adds saved and active connections, and
 * the expected status, text error or bus error. The rows show the classification: none gives
 * NoConnection at once, and any active Ethernet gives Ethernet for unknown, portal, limited or
 * full. Full without Ethernet is Connected, limited falls through to the hotspot lookup, and
 * unknown or portal without Ethernet fails. A separate test covers a connectivity number past the
 * enum.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <common/panic.hpp>
#include <test_support/nm_mock.hpp>
#include <test_support/private_bus.hpp>

#include "nm_dbus/functions.hpp"

namespace functions_test {
namespace {

using nm_dbus::TextError;
using nm_dbus::functions::ConnectionStatus;
using nm_dbus::functions::check_connection;
using namespace test_support::nm;

using Setup = std::function<void(NmMock&)>;

// add_active takes the saved path that add_saved returns, so each helper makes one saved
// connection and runs it.
void ethernet_active(NmMock& nm) {
    nm.add_active(nm.add_saved(ConnectionId::string("Wired connection 1"), ethernet), "wired");
}
void wifi_active(NmMock& nm) {
    nm.add_active(nm.add_saved(ConnectionId::string("Home"), wifi), "home");
}
void hotspot_saved(NmMock& nm) { nm.add_saved(ConnectionId::string("Hotspot"), wifi); }
void hotspot_active(NmMock& nm) {
    nm.add_active(nm.add_saved(ConnectionId::string("Hotspot"), wifi), "hotspot");
}
void nothing(NmMock&) {}

// What a row expects: a status, a text error, or any error of the bus.
struct Expected {
    std::optional<ConnectionStatus> status;
    std::optional<TextError> text;
};
Expected status(ConnectionStatus s) { return {s, std::nullopt}; }
Expected text(TextError e) { return {std::nullopt, e}; }
// With both fields empty, the row accepts any bus error.
const Expected bus_error{};

struct Row {
    const char* name;
    std::uint32_t connectivity;
    Setup setup;
    Expected expected;
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row rows[] = {
    // No connectivity ends the check before the active connections, even one that cannot be read.
    {"NoneWithEthernet", connectivity_none, ethernet_active,
     status(ConnectionStatus::NoConnection)},
    {"NoneWithHotspotRunning", connectivity_none, hotspot_active,
     status(ConnectionStatus::NoConnection)},
    {"NoneWithUnreadableActiveConnection", connectivity_none,
     [](NmMock& nm) {
         // An active entry that cannot be read, so looking into it fails with a bus error. With no
         // connectivity it is never touched.
         nm.add_dangling_active("/org/freedesktop/NetworkManager/ActiveConnection/9");
     },
     status(ConnectionStatus::NoConnection)},
    {"UnknownWithEthernet", connectivity_unknown, ethernet_active,
     status(ConnectionStatus::Ethernet)},
    {"PortalWithEthernet", connectivity_portal, ethernet_active,
     status(ConnectionStatus::Ethernet)},
    {"LimitedWithEthernetAndHotspotRunning", connectivity_limited,
     [](NmMock& nm) {
         // The hotspot is listed first and still loses to Ethernet.
         hotspot_active(nm);
         ethernet_active(nm);
     },
     status(ConnectionStatus::Ethernet)},
    {"FullWithEthernetAfterWifi", connectivity_full,
     [](NmMock& nm) {
         // Ethernet is found even when a wifi connection comes before it.
         wifi_active(nm);
         ethernet_active(nm);
     },
     status(ConnectionStatus::Ethernet)},
    {"SeveralEthernet", connectivity_limited,
     [](NmMock& nm) {
         ethernet_active(nm);
         // A second Ethernet connection changes nothing, and the result is still Ethernet.
         nm.add_active(nm.add_saved(ConnectionId::string("Wired connection 2"), ethernet),
                       "wired2");
     },
     status(ConnectionStatus::Ethernet)},
    // A match does not end the loop: an unreadable entry after the Ethernet one still fails.
    {"EthernetThenUnreadableActiveConnection", connectivity_full,
     [](NmMock& nm) {
         ethernet_active(nm);
         // This entry comes after the Ethernet match, yet the check still reads it and fails.
         nm.add_dangling_active("/org/freedesktop/NetworkManager/ActiveConnection/9");
     },
     bus_error},
    {"FullWithWifiOnly", connectivity_full, wifi_active, status(ConnectionStatus::Connected)},
    {"FullWithNothingActive", connectivity_full, nothing, status(ConnectionStatus::Connected)},
    {"LimitedWithHotspotRunning", connectivity_limited, hotspot_active,
     status(ConnectionStatus::HotspotActive)},
    {"LimitedWithHotspotOnlySaved", connectivity_limited, hotspot_saved,
     status(ConnectionStatus::NoConnection)},
    {"LimitedWithoutHotspot", connectivity_limited, wifi_active,
     text(TextError::CouldNotFindHotspot)},
    {"LimitedWithLowercaseHotspotOnly", connectivity_limited,
     [](NmMock& nm) { nm.add_saved(ConnectionId::string("hotspot"), wifi); },
     text(TextError::CouldNotFindHotspot)},
    {"PortalWithoutEthernet", connectivity_portal, wifi_active,
     text(TextError::FailedToIdentifyConnectionState)},
    {"UnknownWithoutEthernet", connectivity_unknown, nothing,
     text(TextError::FailedToIdentifyConnectionState)},
};

class CheckConnectionOnBus : public testing::TestWithParam<Row> {
protected:
    // Members are built in declaration order, so bus_ exists before nm_ is constructed and is
    // destroyed after it.
    test_support::PrivateBus bus_;
    NmMock nm_;
};

TEST_P(CheckConnectionOnBus, Classifies) {
    const Row& row = GetParam();
    nm_.set_connectivity(row.connectivity);
    row.setup(nm_);
    const auto result = check_connection();
    if (row.expected.status) {
        // On an unexpected error, the failure message shows its debug form.
        ASSERT_TRUE(result.has_value()) << result.error().debug();
        EXPECT_EQ(*result, *row.expected.status);
    } else if (row.expected.text) {
        ASSERT_FALSE(result.has_value());
        // text_error is null for a bus error. The ASSERT stops the test before the dereference
        // below.
        ASSERT_NE(result.error().text_error(), nullptr) << result.error().debug();
        EXPECT_EQ(*result.error().text_error(), *row.expected.text);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is_bus()) << result.error().debug();
    }
}

// Test names come from the row names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CheckConnectionOnBus, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row_info) {
                             return row_info.param.name;
                         });

class CheckConnectionPanicOnBus : public testing::Test {
protected:
    test_support::PrivateBus bus_;
    NmMock nm_;
};

TEST_F(CheckConnectionPanicOnBus, UnknownConnectivityNumberStopsTheCheck) {
    // A number above Full makes nm_connectivity_state_from panic during the check.
    nm_.set_connectivity(5);
    try {
        (void)check_connection();
        // Reached only if check_connection returned instead of panicking.
        FAIL();
    } catch (const common::Panic& p) {
        EXPECT_STREQ(p.what(), "Invalid value for NmConnectivityState");
    }
}

}  // namespace
}  // namespace functions_test
