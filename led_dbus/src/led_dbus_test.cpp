// LED requests against the systemd manager stand-in on a private system bus.

#include <gtest/gtest.h>

#include <cstdlib>

#include <test_support/dbusmock_peer.hpp>
#include <test_support/private_bus.hpp>

#include "led_dbus/led_dbus.hpp"

namespace {

class LedDbus : public ::testing::Test {
protected:
    LedDbus() {
        // glow_flash.service is left out of this list, so a request for it draws the manager's own
        // error reply.
        for (const char* unit : {"glow_breathe.service", "glow_flash_2.service",
                                 "glow_flash_5.service"}) {
            manager_.call_mock("AddMockUnit", unit);
        }
    }
    test_support::PrivateBus bus_;
    test_support::DbusMockPeer manager_ = test_support::DbusMockPeer::systemd();
};

TEST_F(LedDbus, StartsEachUnitWithReplace) {
    EXPECT_TRUE(led_dbus::glow_flash_2());
    EXPECT_TRUE(led_dbus::glow_flash_5());
    EXPECT_TRUE(led_dbus::glow_breathe());
    // Asking again for the unit that runs is accepted as well.
    EXPECT_TRUE(led_dbus::glow_breathe());
    EXPECT_EQ(manager_.calls("StartUnit"),
              (std::vector<std::string>{"StartUnit \"glow_flash_2.service\" \"replace\"",
                                        "StartUnit \"glow_flash_5.service\" \"replace\"",
                                        "StartUnit \"glow_breathe.service\" \"replace\"",
                                        "StartUnit \"glow_breathe.service\" \"replace\""}));
}

// A non-empty error name marks a reply from the manager rather than a connection failure. Exactly
// one StartUnit call shows that no retry followed.
TEST_F(LedDbus, AnUnknownUnitIsTheManagersErrorReply) {
    const auto flashing = led_dbus::glow_flash();
    ASSERT_FALSE(flashing);
    EXPECT_FALSE(flashing.error().name.empty());
    EXPECT_NE(flashing.error().text().find("glow_flash.service"), std::string::npos);
    EXPECT_EQ(manager_.calls("StartUnit"),
              std::vector<std::string>{"StartUnit \"glow_flash.service\" \"replace\""});
}

// This test has no fixture and no private bus. The address names a socket path that does not
// exist, so opening the bus fails: the name stays empty, errno_value is set, and the variable is
// removed again before the assertions.
TEST(LedDbusNoBus, ReportsTheConnectionErrorWithoutACall) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velloran/bus", 1);
    const auto result = led_dbus::glow_breathe();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().name.empty());
    EXPECT_NE(result.error().errno_value, 0);
}

}  // namespace
