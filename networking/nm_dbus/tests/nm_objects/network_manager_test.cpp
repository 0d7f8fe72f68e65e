/*
 * Tests the NetworkManager proxies in three groups: turning connectivity numbers into states, what
 * builders preset and accept with no bus, and calls against a mocked NetworkManager on a private
 * system bus. The bus tests also cover error replies, timeouts and a bus that is not there. In
 * ProxiesOnBus, the private bus is created before the mock, and each test puts the mock into its
 * state before it connects.
 */
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>

#include <common/panic.hpp>
#include <test_support/nm_mock.hpp>
#include <test_support/private_bus.hpp>

#include "nm_dbus/nm_objects/connection_active.hpp"
#include "nm_dbus/nm_objects/network_manager.hpp"
#include "nm_dbus/nm_objects/settings.hpp"
#include "nm_dbus/nm_objects/settings_connections.hpp"

namespace {

using namespace nm_dbus::nm_objects;

TEST(NmConnectivityState, NumbersZeroToFourAreTheStatesOfTheSameNumber) {
    // The conversion keeps the number: each of 0 to 4 turns into the state that casts back to the
    // same number.
    for (std::uint32_t n = 0; n <= 4; ++n) {
        EXPECT_EQ(static_cast<std::uint32_t>(nm_connectivity_state_from(n)), n);
    }
    EXPECT_EQ(nm_connectivity_state_from(3), NmConnectivityState::Limited);
}

TEST(NmConnectivityState, NumberFiveOrMorePanics) {
    // Both the first value out of range and the largest uint32 must throw common::Panic;
    // ADD_FAILURE is reached only if no exception was thrown.
    for (std::uint32_t n : {5u, 0xffffffffu}) {
        try {
            (void)nm_connectivity_state_from(n);
            ADD_FAILURE() << n;
        } catch (const common::Panic& p) {
            EXPECT_STREQ(p.what(), "Invalid value for NmConnectivityState");
        }
    }
}

TEST(ProxyBuilder, PresetsDestinationPathAndInterface) {
    // A default Connection is enough here, because building a proxy and reading its preset fields
    // makes no call on a bus.
    const Connection none;
    struct Row {
        Proxy proxy;
        const char* path;
        const char* interface;
    };
    const Row rows[] = {
        {NetworkManagerProxy::create(none).into_inner(), "/org/freedesktop/NetworkManager",
         "org.freedesktop.NetworkManager"},
        {NetworkManagerConnectionActiveProxy::builder(none).build().into_inner(),
         "/org/freedesktop/NetworkManagerConnectionActive",
         "org.freedesktop.NetworkManager.Connection.Active"},
        {SettingsProxy::builder(none).build().into_inner(), "/org/freedesktop/Settings",
         "org.freedesktop.NetworkManager.Settings"},
        {SettingsConnectionProxy::builder(none).build().into_inner(),
         "/org/freedesktop/SettingsConnection",
         "org.freedesktop.NetworkManager.Settings.Connection"},
    };
    // Every proxy type gets the same destination and the shared default_call_timeout; only the
    // path and the interface differ from row to row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.interface);
        EXPECT_EQ(r.proxy.destination(), "org.freedesktop.NetworkManager");
        EXPECT_EQ(r.proxy.path().str(), r.path);
        EXPECT_EQ(r.proxy.interface(), r.interface);
        EXPECT_EQ(r.proxy.timeout(), default_call_timeout);
    }
}

TEST(ProxyBuilder, PathTextMustBeAnObjectPath) {
    // The rejected texts are: empty, no leading slash, a trailing slash, an empty element, and a
    // character that is not allowed. Each one makes path() return an error with EINVAL instead of
    // a builder.
    for (const char* bad : {"", "relative", "/trailing/", "/double//slash", "/bad-char"}) {
        SCOPED_TRACE(bad);
        auto b = SettingsProxy::builder(Connection{}).path(std::string_view(bad));
        ASSERT_FALSE(b.has_value());
        EXPECT_EQ(b.error().errno_value, EINVAL);
    }
    auto good = SettingsProxy::builder(Connection{})
                    .path(std::string_view("/org/freedesktop/NetworkManager/Settings"));
    // With a valid path, build() runs on the builder moved out of the result, and the path is kept
    // exactly as given.
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(std::move(*good).build().inner().path().str(),
              "/org/freedesktop/NetworkManager/Settings");
}

// bus_ is declared before nm_, so the private bus exists when the mock starts and is torn down
// only after the mock is gone.
class ProxiesOnBus : public testing::Test {
protected:
    Connection connect() {
        auto c = open_system_connection();
        EXPECT_TRUE(c.has_value());
        // If the connection fails, the failed EXPECT is recorded and an empty Connection is
        // returned, so the test goes on and its later calls fail.
        return c ? *c : Connection{};
    }

    test_support::PrivateBus bus_;
    test_support::nm::NmMock nm_;
};

TEST_F(ProxiesOnBus, ReadsConnectivityAndEmptyLists) {
    nm_.set_connectivity(test_support::nm::connectivity_limited);
    const auto c = connect();
    const auto nm = NetworkManagerProxy::create(c);
    // The connectivity number 3 comes back as a plain unsigned value, not as an
    // NmConnectivityState.
    EXPECT_EQ(nm.check_connectivity(), 3u);
    auto actives = nm.active_connections();
    ASSERT_TRUE(actives.has_value());
    EXPECT_TRUE(actives->empty());
    auto settings = SettingsProxy::builder(c)
                        .path(
                            *nm_dbus::ObjectPath::parse("/org/freedesktop/NetworkManager/Settings"))
                        .build();
    auto saved = settings.list_connections();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->empty());
}

TEST_F(ProxiesOnBus, ReadsActiveAndSavedConnections) {
    // The id is a string because the mock can only activate a saved connection whose id is a
    // string.
    const auto saved = nm_.add_saved(test_support::nm::ConnectionId::string("Office"),
                                     test_support::nm::ethernet);
    const auto active = nm_.add_active(saved, "office");
    const auto c = connect();
    auto paths = NetworkManagerProxy::create(c).active_connections();
    ASSERT_TRUE(paths.has_value());
    ASSERT_EQ(paths->size(), 1u);
    // The one entry in ActiveConnections is the path that add_active returned.
    EXPECT_EQ(paths->front().str(), active);

    const auto proxy = NetworkManagerConnectionActiveProxy::builder(c).path(paths->front()).build();
    // The active connection reports the type of the saved connection it runs.
    EXPECT_EQ(proxy.type_(), std::string("802-3-ethernet"));
    auto connection = proxy.connection();
    ASSERT_TRUE(connection.has_value());
    // The Connection property points back at the saved connection's path, and that path then leads
    // to its settings.
    EXPECT_EQ(connection->str(), saved);

    auto settings = SettingsConnectionProxy::builder(c).path(*connection).build().get_settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->at("connection").at("id").downcast_string(), "Office");
    EXPECT_EQ(settings->at("connection").at("type").text, "802-3-ethernet");
}

TEST_F(ProxiesOnBus, GonePathsAndThePlaceholderPathsFailWithTheReplyOfNetworkManager) {
    const auto c = connect();
    // No object answers at ActiveConnection/9. Nothing answers at the builder's preset Settings
    // path either, as list_connections shows below. Both errors are checked only for a non-empty
    // name, whatever NetworkManager replies.
    auto gone = NetworkManagerConnectionActiveProxy::builder(c)
                    .path(*nm_dbus::ObjectPath::parse(
                        "/org/freedesktop/NetworkManager/ActiveConnection/9"))
                    .build()
                    .type_();
    ASSERT_FALSE(gone.has_value());
    EXPECT_FALSE(gone.error().name.empty());

    auto placeholder = SettingsProxy::builder(c).build().list_connections();
    ASSERT_FALSE(placeholder.has_value());
    EXPECT_FALSE(placeholder.error().name.empty());
}

TEST_F(ProxiesOnBus, ErrorRepliesArePassedUpUnchanged) {
    // The mock is set up with no input arguments and an output signature of "u". The error name
    // and text it sends must reach the caller unchanged.
    nm_.fail_method("CheckConnectivity", "", "u", "org.freedesktop.NetworkManager.PermissionDenied",
                    "Not authorized to check connectivity");
    auto number = NetworkManagerProxy::create(connect()).check_connectivity();
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().name, "org.freedesktop.NetworkManager.PermissionDenied");
    EXPECT_EQ(number.error().message, "Not authorized to check connectivity");
}

// A NetworkManager that takes its name but never answers: the call gives up after the proxy's
// time limit instead of holding the guard.
TEST(ProxyTimeoutOnBus, AnUnansweredCallFailsWithATimeout) {
    test_support::PrivateBus bus;
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&raw), 0);
    // This second bus takes the NetworkManager name but never handles messages, so every call to
    // it goes unanswered.
    common::sdbus::BusPtr silent(raw);
    ASSERT_GE(sd_bus_request_name(silent.get(), "org.freedesktop.NetworkManager", 0), 0);

    auto c = open_system_connection();
    ASSERT_TRUE(c.has_value());
    // With a 200 ms limit, the call fails with ETIMEDOUT instead of waiting on the silent owner.
    const auto nm =
        NetworkManagerProxy::builder(*c).timeout(std::chrono::milliseconds(200)).build();
    auto number = nm.check_connectivity();
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().errno_value, ETIMEDOUT);
}

TEST(ProxyWithoutBus, FailsWithTheLibrarysError) {
    // The system bus address is pointed at a socket path inside an empty folder, so there is
    // nothing to connect to.
    test_support::TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
    auto c = open_system_connection();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The variable is removed before any assertion, so a failed assertion cannot leave it set for
    // later tests.
    ASSERT_FALSE(c.has_value());
    // ENOENT is the library's own error for the missing socket, passed up in errno_value.
    EXPECT_EQ(c.error().errno_value, ENOENT);
}

}  // namespace
