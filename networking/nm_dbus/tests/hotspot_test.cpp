/*
 * Tests the hotspot lookup and switching against a mocked NetworkManager on a private bus. It
 * covers is_hotspot's exact id comparison and each of its errors. It checks the lookup order:
 * active connections first, then saved ones in list order, stopping at the first match or the
 * first unreadable entry. It checks that activate and deactivate call NetworkManager once, refuse
 * the wrong state with a text error before any call, and pass NetworkManager's error replies up
 * unchanged.
 */
#include <gtest/gtest.h>

#include <test_support/nm_mock.hpp>
#include <test_support/private_bus.hpp>

#include "nm_dbus/hotspot.hpp"

namespace {

using nm_dbus::ObjectPath;
using nm_dbus::TextError;
using namespace nm_dbus::hotspot;
using namespace test_support::nm;

// Paths handed out by the mock are valid, so the parse result is dereferenced.
ObjectPath path(const std::string& text) { return *ObjectPath::parse(text); }

class HotspotOnBus : public testing::Test {
protected:
    // The location found, as "active PATH" or "inactive PATH", or the error's debug form.
    static std::string located() {
        // Flattens every outcome into one string, so each test can check it with a single
        // EXPECT_EQ.
        auto found = get_hotspot_path();
        if (!found) return found.error().debug();
        if (const auto* a = std::get_if<HotspotLocation::Active>(&found->location)) {
            return "active " + a->path.str();
        }
        // If the location is not Active it must be Inactive, so std::get cannot throw here.
        return "inactive " + std::get<HotspotLocation::Inactive>(found->location).path.str();
    }

    static void expect_text_error(const nm_dbus::Error& e, TextError expected) {
        // ASSERT inside a helper returns only from the helper, but it still skips the dereference
        // below.
        ASSERT_NE(e.text_error(), nullptr) << e.debug();
        EXPECT_EQ(*e.text_error(), expected);
    }

    test_support::PrivateBus bus_;
    NmMock nm_;
};

TEST_F(HotspotOnBus, IsHotspotComparesTheIdExactly) {
    struct Row {
        const char* name;
        std::string path;
        std::optional<bool> answer;
        std::optional<TextError> error;
    };
    // clang-format off
    const Row rows[] = {
        {"exact", nm_.add_saved(ConnectionId::string("Hotspot"), wifi), true, {}},
        {"lower case", nm_.add_saved(ConnectionId::string("hotspot"), wifi), false, {}},
        {"trailing space", nm_.add_saved(ConnectionId::string("Hotspot "), wifi), false, {}},
        {"other", nm_.add_saved(ConnectionId::string("Home"), wifi), false, {}},
        {"string in a variant", nm_.add_saved(ConnectionId::nested_string("Hotspot"), wifi), true,
         {}},
        {"number", nm_.add_saved(ConnectionId::number_id(42), wifi), {},
         TextError::CouldNotDowncastId},
        {"object path", nm_.add_saved(ConnectionId::object_path("/Hotspot"), wifi), {},
         TextError::CouldNotDowncastId},
        {"no id", nm_.add_saved(ConnectionId::missing(), wifi), {}, TextError::NoIdFound},
        {"no connection group", nm_.add_saved_without_connection_group(), {},
         TextError::NoConnectionSettingsFound},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row's path comes from the mock, which added that saved connection above.
        const auto result = is_hotspot(path(r.path));
        if (r.answer) {
            ASSERT_TRUE(result.has_value()) << result.error().debug();
            EXPECT_EQ(*result, *r.answer);
        } else {
            ASSERT_FALSE(result.has_value());
            expect_text_error(result.error(), *r.error);
        }
    }
    // No saved connection was added under this path, so GetSettings fails on the bus rather than
    // with a text error.
    const auto gone = is_hotspot(path("/org/freedesktop/NetworkManager/Settings/99"));
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().is_bus());
}

TEST_F(HotspotOnBus, SavedHotspotIsFoundAfterOtherConnections) {
    nm_.add_active(nm_.add_saved(ConnectionId::string("Home"), wifi), "home");
    // The trailing space makes this id differ, so the walk goes on to the next entry.
    nm_.add_saved(ConnectionId::string("Hotspot "), wifi);
    const auto hotspot = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    EXPECT_EQ(located(), "inactive " + hotspot);
}

TEST_F(HotspotOnBus, RunningHotspotIsReportedByItsActiveConnection) {
    nm_.add_active(nm_.add_saved(ConnectionId::string("Home"), wifi), "home");
    const auto active = nm_.add_active(nm_.add_saved(ConnectionId::string("Hotspot"), wifi), "hs");
    EXPECT_EQ(located(), "active " + active);
}

TEST_F(HotspotOnBus, OfTwoSavedHotspotsARunningOneWinsOtherwiseTheFirst) {
    const auto first = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    const auto second = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    // With two saved hotspots, the first in list order wins.
    EXPECT_EQ(located(), "inactive " + first);
    const auto active = nm_.add_active(second, "second");
    // Running the second one makes it win, because active connections are checked first.
    EXPECT_EQ(located(), "active " + active);
}

TEST_F(HotspotOnBus, UnreadableIdEndsTheLookupOnlyWhenMetBeforeTheHotspot) {
    nm_.add_saved(ConnectionId::number_id(7), wifi);
    const auto hotspot = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    // The number id comes first in the saved list, and its downcast error ends the lookup before
    // the real hotspot is reached.
    EXPECT_EQ(located(), "\"Could not downcast id\"");
    // A running hotspot is found among the active connections before the saved list is read.
    const auto active = nm_.add_active(hotspot, "hs");
    // Running the hotspot avoids the bad entry, because the active list is searched first.
    EXPECT_EQ(located(), "active " + active);
}

TEST_F(HotspotOnBus, UnreadableIdAfterTheHotspotIsNeverRead) {
    const auto hotspot = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    nm_.add_saved(ConnectionId::number_id(7), wifi);
    nm_.add_saved_without_connection_group();
    // The match ends the walk, so the two bad entries after it are never read.
    EXPECT_EQ(located(), "inactive " + hotspot);
}

TEST_F(HotspotOnBus, NoHotspotAnywhere) {
    nm_.add_active(nm_.add_saved(ConnectionId::string("Home"), wifi), "home");
    EXPECT_EQ(located(), "\"Could not find Hotspot\"");
    auto activated = activate_hotspot();
    ASSERT_FALSE(activated.has_value());
    expect_text_error(activated.error(), TextError::CouldNotFindHotspot);
    auto deactivated = deactivate_hotspot();
    ASSERT_FALSE(deactivated.has_value());
    expect_text_error(deactivated.error(), TextError::CouldNotFindHotspot);
    // The failed lookup came before any switch, so NetworkManager was never called.
    EXPECT_EQ(nm_.calls_of("ActivateConnection"), 0u);
    EXPECT_EQ(nm_.calls_of("DeactivateConnection"), 0u);
}

TEST_F(HotspotOnBus, ActivationStartsTheSavedHotspotOnceAndRefusesARunningOne) {
    const auto hotspot = nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    auto activated = activate_hotspot();
    ASSERT_TRUE(activated.has_value()) << activated.error().debug();
    EXPECT_EQ(nm_.calls_of("ActivateConnection"), 1u);
    ASSERT_EQ(nm_.active_connections().size(), 1u);
    // rfind at position 0 checks that the result starts with "active ".
    EXPECT_EQ(located().rfind("active ", 0), 0u);

    auto again = activate_hotspot();
    ASSERT_FALSE(again.has_value());
    expect_text_error(again.error(), TextError::HotspotAlreadyActive);
    // The refusal comes from the lookup, so the call count stays at 1.
    EXPECT_EQ(nm_.calls_of("ActivateConnection"), 1u);
}

TEST_F(HotspotOnBus, DeactivationStopsTheRunningHotspotAndRefusesAStoppedOne) {
    nm_.add_active(nm_.add_saved(ConnectionId::string("Hotspot"), wifi), "hs");
    auto deactivated = deactivate_hotspot();
    ASSERT_TRUE(deactivated.has_value()) << deactivated.error().debug();
    EXPECT_EQ(nm_.calls_of("DeactivateConnection"), 1u);
    // The mock drops the active entry when it is deactivated.
    EXPECT_TRUE(nm_.active_connections().empty());

    auto again = deactivate_hotspot();
    ASSERT_FALSE(again.has_value());
    expect_text_error(again.error(), TextError::HotspotAlreadyInactive);
    // The second attempt is refused before any call, so the count stays at 1.
    EXPECT_EQ(nm_.calls_of("DeactivateConnection"), 1u);
}

TEST_F(HotspotOnBus, RefusalsOfNetworkManagerArePassedUpUnchanged) {
    nm_.add_saved(ConnectionId::string("Hotspot"), wifi);
    // The mock answers ActivateConnection with this error name and text.
    nm_.fail_method("ActivateConnection", "ooo", "o",
                    "org.freedesktop.NetworkManager.PermissionDenied", "Not authorized");
    auto activated = activate_hotspot();
    ASSERT_FALSE(activated.has_value());
    ASSERT_TRUE(activated.error().is_bus());
    // The reply's error name and text arrive unchanged in the BusError.
    EXPECT_EQ(activated.error().bus_error()->name,
              "org.freedesktop.NetworkManager.PermissionDenied");
    EXPECT_EQ(activated.error().bus_error()->message, "Not authorized");
}

}  // namespace
