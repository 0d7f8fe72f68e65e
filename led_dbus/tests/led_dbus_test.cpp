// LED requests against the systemd manager stand-in on a private system bus.

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <common/sdbus.hpp>
#include <common/sdbus_call.hpp>

#include <test_support/dbusmock_peer.hpp>
#include <test_support/private_bus.hpp>

#include "led_dbus/led_dbus.hpp"

namespace {

// The number in the unique bus name of a new connection: the bus counts every connection made.
long next_connection_number() {
    auto bus = common::sdbus::open_system_bus();
    const char* name = nullptr;
    if (!bus || sd_bus_get_unique_name(bus->get(), &name) < 0) return -1;
    const std::string unique(name);
    return std::stol(unique.substr(unique.find('.') + 1));
}

// How many connections the bus has now (each has its unique name).
std::size_t open_connections() {
    auto bus = common::sdbus::open_system_bus();
    if (!bus) return 0;
    const auto reply = common::sdbus::call_method(bus->get(), common::sdbus::default_time_limit,
                                                  "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr);
    if (!reply) return 0;
    char** names = nullptr;
    sd_bus_message_read_strv(reply->get(), &names);
    std::size_t count = 0;
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        if ((*n)[0] == ':') ++count;
        free(*n);
    }
    free(names);
    return count;
}

class LedDbus : public ::testing::Test {
protected:
    LedDbus() {
        for (const char* unit :
             {"glow_breathe.service", "glow_flash_2.service", "glow_flash_5.service"}) {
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

TEST_F(LedDbus, EachRequestOpensAndClosesItsOwnConnection) {
    const std::size_t before = open_connections();
    const long first = next_connection_number();
    ASSERT_TRUE(led_dbus::glow_flash_2());
    ASSERT_TRUE(led_dbus::glow_breathe());
    // Two connections between the two probes, and none of them left open.
    EXPECT_EQ(next_connection_number() - first, 3);
    // The bus notices a closed connection on its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (open_connections() != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(open_connections(), before);
}

TEST_F(LedDbus, AnUnknownUnitIsTheManagersErrorReply) {
    const auto flashing = led_dbus::glow_flash();
    ASSERT_FALSE(flashing);
    EXPECT_FALSE(flashing.error().name.empty());
    EXPECT_NE(flashing.error().text().find("glow_flash.service"), std::string::npos);
    EXPECT_EQ(manager_.calls("StartUnit"),
              std::vector<std::string>{"StartUnit \"glow_flash.service\" \"replace\""});
}

// A request has no time limit of its own: a manager that answers after the bus library's default
// limit (cut to 1 s here through its environment variable) is still heard.
TEST_F(LedDbus, WaitsForALateAnswer) {
    manager_.add_method("org.freedesktop.systemd1.Manager", "StartUnit", "ss", "o",
                        "import time\ntime.sleep(2)\nret = '/org/freedesktop/systemd1/job/1'");
    ::setenv("SYSTEMD_BUS_TIMEOUT", "1", 1);
    const auto breathing = led_dbus::glow_breathe();
    ::unsetenv("SYSTEMD_BUS_TIMEOUT");
    EXPECT_TRUE(breathing) << breathing.error().text();
}

TEST(LedDbusNoBus, ReportsTheConnectionErrorWithoutACall) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velloran/bus", 1);
    const auto result = led_dbus::glow_breathe();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().name.empty());
    EXPECT_NE(result.error().errno_value, 0);
}

}  // namespace
