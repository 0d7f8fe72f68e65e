#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <player_bus/interface.hpp>

namespace {

using player_bus::Method;
using player_bus::MethodInfo;

// The names are constants, so the clients do not check them when they call; sd-bus's own
// validators judge them once here.
TEST(PlayerBusInterface, NamesAreValidForTheBus) {
    EXPECT_GT(sd_bus_service_name_is_valid(player_bus::bus_name.data()), 0);
    EXPECT_GT(sd_bus_object_path_is_valid(player_bus::object_path.data()), 0);
    EXPECT_GT(sd_bus_interface_name_is_valid(player_bus::interface_name.data()), 0);
    for (const MethodInfo& m : player_bus::methods) {
        SCOPED_TRACE(std::string(m.name));
        EXPECT_GT(sd_bus_member_name_is_valid(m.name.data()), 0);
    }
    // An error name has the form of an interface name; these sit under the player's own.
    for (const std::string_view name : player_bus::error::all) {
        SCOPED_TRACE(std::string(name));
        EXPECT_GT(sd_bus_interface_name_is_valid(name.data()), 0);
        EXPECT_TRUE(name.starts_with(std::string(player_bus::interface_name) + ".Error."));
    }
}

// The service reads exactly one basic argument, and the console reads replies of these types.
TEST(PlayerBusInterface, SignaturesAreOneOfTheTypesBothSidesRead) {
    for (const MethodInfo& m : player_bus::methods) {
        SCOPED_TRACE(std::string(m.name));
        EXPECT_TRUE(m.in_type == "" || m.in_type == "d" || m.in_type == "s" || m.in_type == "u");
        EXPECT_TRUE(m.out_type == "" || m.out_type == "d" || m.out_type == "s");
    }
}

TEST(PlayerBusInterface, FindsAMethodByItsExactName) {
    struct Row {
        const char* member;
        std::optional<Method> found;
    };
    const Row rows[] = {
        {"SetVolume", Method::SetVolume}, {"PlayMsg", Method::PlayMsg},
        {"GetVolume", Method::GetVolume}, {"getvolume", std::nullopt},
        {"GetVolume ", std::nullopt},     {"", std::nullopt},
        {"Introspect", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.member);
        const auto info = player_bus::find_method(r.member);
        ASSERT_EQ(info.has_value(), r.found.has_value());
        if (info) {
            EXPECT_EQ(info->method, *r.found);
        }
    }
}

TEST(PlayerBusInterface, MethodInfoIsTheRowOfThatMethod) {
    constexpr const MethodInfo& fade = player_bus::method_info(Method::SetCrossFade);
    EXPECT_EQ(fade.name, "SetCrossFade");
    EXPECT_EQ(fade.in_name, "cross_fade");
    EXPECT_EQ(fade.in_type, "u");
    constexpr const MethodInfo& next = player_bus::method_info(Method::GetNextSong);
    EXPECT_EQ(next.name, "GetNextSong");
    EXPECT_EQ(next.out_type, "s");
}

}  // namespace
