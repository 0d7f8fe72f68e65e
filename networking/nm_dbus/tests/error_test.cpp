/*
 * Checks how Error presents itself. Each TextError shows its message, quotes it in the debug form
 * and is not a bus error. A bus error keeps the name and text of the reply, or its errno and the
 * system text.
 */
#include <gtest/gtest.h>

#include "nm_dbus/error.hpp"

namespace {

using nm_dbus::Error;
using nm_dbus::TextError;

TEST(NmError, TextErrorsShowTheirMessageAndQuoteItInTheDebugForm) {
    struct Row {
        TextError error;
        const char* text;
    };
    constexpr Row rows[] = {
        {TextError::FailedToIdentifyConnectionState, "Failed to identify Connection state"},
        {TextError::CouldNotFindHotspot, "Could not find Hotspot"},
        {TextError::NoConnectionSettingsFound, "No connection settings found"},
        {TextError::NoIdFound, "No id found"},
        {TextError::CouldNotDowncastId, "Could not downcast id"},
        {TextError::HotspotAlreadyActive, "Hotspot is already active"},
        {TextError::HotspotAlreadyInactive, "Hotspot is already inactive"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const Error e(r.error);
        EXPECT_EQ(e.display(), r.text);
        // The debug form wraps the message in double quotes.
        EXPECT_EQ(e.debug(), std::string("\"") + r.text + "\"");
        EXPECT_FALSE(e.is_bus());
    }
}

TEST(NmError, BusErrorsKeepTheLibrarysNameAndText) {
    const Error reply(common::sdbus::BusError::from(
        "org.freedesktop.NetworkManager.PermissionDenied", "Not \"allowed\"", -13));
    EXPECT_EQ(reply.display(), "org.freedesktop.NetworkManager.PermissionDenied: Not \"allowed\"");
    // Quotes inside the message are escaped in the debug form but not in display.
    EXPECT_EQ(reply.debug(),
              "BusError { name: \"org.freedesktop.NetworkManager.PermissionDenied\", "
              "message: \"Not \\\"allowed\\\"\" }");

    // Given a negative errno, the error shows it as a positive number along with the system's text
    // for it.
    const Error local(common::sdbus::BusError::from_errno(-110));
    EXPECT_EQ(local.debug(), "BusError { errno: 110, message: \"Connection timed out\" }");
    ASSERT_TRUE(local.is_bus());
    EXPECT_EQ(local.bus_error()->errno_value, 110);
}

}  // namespace
