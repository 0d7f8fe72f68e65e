// The stand-in player serves every method of the player's bus contract, each under its declared
// signatures, without a list of its own.

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <common/sdbus_call.hpp>
#include <player_bus/interface.hpp>
#include <test_support/player_mock.hpp>
#include <test_support/private_bus.hpp>

namespace {

using common::sdbus::BusError;
using common::sdbus::MessagePtr;

// A call of `m` with one argument of its declared input type, or none.
std::expected<MessagePtr, BusError> call_as_declared(sd_bus* bus, const player_bus::MethodInfo& m) {
    auto call = common::sdbus::new_method_call(bus, player_bus::bus_name.data(),
                                               player_bus::object_path.data(),
                                               player_bus::interface_name.data(), m.name.data());
    if (!call) return call;
    int r = 0;
    if (m.in_type == "d") r = sd_bus_message_append(call->get(), "d", 0.5);
    if (m.in_type == "u") r = sd_bus_message_append(call->get(), "u", std::uint32_t{3});
    if (m.in_type == "s") r = sd_bus_message_append(call->get(), "s", "/tmp/a.mp3");
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return common::sdbus::send_call(bus, call->get(), common::sdbus::default_time_limit);
}

TEST(PlayerMock, ServesEveryMethodOfTheContractAsDeclared) {
    test_support::PrivateBus private_bus;
    auto player = test_support::player_mock::start();
    auto bus = common::sdbus::open_system_bus();
    ASSERT_TRUE(bus) << bus.error().text();
    for (const player_bus::MethodInfo& m : player_bus::methods) {
        SCOPED_TRACE(std::string(m.name));
        const auto reply = call_as_declared(bus->get(), m);
        ASSERT_TRUE(reply) << reply.error().text();
        const char* signature = sd_bus_message_get_signature(reply->get(), 1);
        EXPECT_EQ(std::string(signature ? signature : ""), m.out_type);
        EXPECT_EQ(player->calls(std::string(m.name)).size(), 1u);
    }
}

// dbusmock converts an argument to the declared type and refuses one that does not convert.
TEST(PlayerMock, RefusesAnArgumentThatIsNotOfTheDeclaredType) {
    test_support::PrivateBus private_bus;
    auto player = test_support::player_mock::start();
    auto bus = common::sdbus::open_system_bus();
    ASSERT_TRUE(bus) << bus.error().text();
    for (const char* member : {"SetFadeIn", "SetVolume"}) {
        SCOPED_TRACE(member);
        const auto reply = common::sdbus::call_method(
            bus->get(), common::sdbus::default_time_limit, player_bus::bus_name.data(),
            player_bus::object_path.data(), player_bus::interface_name.data(), member, "s",
            "three");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().name, "org.freedesktop.DBus.Error.InvalidArgs");
    }
}

}  // namespace
