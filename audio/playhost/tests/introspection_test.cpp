/*
 * Checks the player's bus interface description two ways: the fragment returned by
 * player_interface_xml() must equal a fixed text character for character, and the full document
 * from introspection_document() must contain that same text and be framed by the DOCTYPE line and
 * the closing node tag.
 */
#include "introspection.hpp"

#include <gtest/gtest.h>

namespace playhost {
namespace {

TEST(Introspection, PlayerInterfaceElementIsExact) {
    // Method order, two-space indentation, unnamed out arguments and the trailing newline on each
    // line are all part of the exact match, so reordering methods or changing indentation fails
    // this test.
    const char* expected =
        "  <interface name=\"org.velloran.player\">\n"
        "    <method name=\"SetVolume\">\n"
        "      <arg name=\"volume\" type=\"d\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"PushSong\">\n"
        "      <arg name=\"song\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SkipSong\">\n"
        "    </method>\n"
        "    <method name=\"GetCurrentSong\">\n"
        "      <arg type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"GetNextSong\">\n"
        "      <arg type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Pause\">\n"
        "    </method>\n"
        "    <method name=\"Play\">\n"
        "    </method>\n"
        "    <method name=\"RestartSong\">\n"
        "    </method>\n"
        "    <method name=\"PreviousSong\">\n"
        "    </method>\n"
        "    <method name=\"ClearQueue\">\n"
        "    </method>\n"
        "    <method name=\"SetFadeIn\">\n"
        "      <arg name=\"fade_in\" type=\"u\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SetFadeOut\">\n"
        "      <arg name=\"fade_out\" type=\"u\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SetCrossFade\">\n"
        "      <arg name=\"cross_fade\" type=\"u\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"GetVolume\">\n"
        "      <arg type=\"d\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"GetDuckingVolume\">\n"
        "      <arg type=\"d\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"SetDuckingVolume\">\n"
        "      <arg name=\"volume\" type=\"d\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"PlayMsg\">\n"
        "      <arg name=\"path\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "  </interface>\n";
    EXPECT_EQ(player_interface_xml(), expected);
    const std::string doc = introspection_document();
    // A search for the whole fragment passes only if the document embeds it verbatim, with the
    // same indentation, rather than rebuilding the interface separately.
    EXPECT_NE(doc.find(expected), std::string::npos);
    EXPECT_TRUE(doc.starts_with("<!DOCTYPE node PUBLIC"));
    EXPECT_TRUE(doc.ends_with("</node>\n"));
}

}  // namespace
}  // namespace playhost
