/*
 * Builds the player object's introspection XML as text. The player interface is generated from the
 * shared method table, one method element per entry, with at most one in and one out argument. The
 * standard interfaces are a fixed block appended after it. Both are indented to sit inside the
 * node element that introspection_document wraps around them.
 */
#include "introspection.hpp"

#include <fmt/format.h>
#include <player_bus/interface.hpp>

namespace playhost {

namespace {

// Fixed text for the three standard interfaces. Properties lists Get, Set and GetAll even though
// the object has no properties; GetAll answers with an empty dictionary.
constexpr const char* standard_interfaces_xml =
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg type=\"v\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg name=\"interface_name\" type=\"s\"/>\n"
    "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
    "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
    "    </signal>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\">\n"
    "    </method>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

}  // namespace

std::string player_interface_xml() {
    std::string xml = fmt::format("  <interface name=\"{}\">\n", player_bus::interface_name);
    for (const player_bus::MethodInfo& m : player_bus::methods) {
        xml += fmt::format("    <method name=\"{}\">\n", m.name);
        // An empty signature means no argument, so a method such as SkipSong gets a method element
        // with no arg line at all.
        if (!m.in_type.empty()) {
            // Only the in argument is named. For example, SetVolume gives name="volume" type="d"
            // direction="in".
            xml += fmt::format("      <arg name=\"{}\" type=\"{}\" direction=\"in\"/>\n", m.in_name,
                               m.in_type);
        }
        if (!m.out_type.empty()) {
            xml += fmt::format("      <arg type=\"{}\" direction=\"out\"/>\n", m.out_type);
        }
        xml += "    </method>\n";
    }
    xml += "  </interface>\n";
    return xml;
}

// The doctype line comes first, then the player interface, then the standard block, and the node
// is closed last.
std::string introspection_document() {
    return "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
           "<node>\n" +
           player_interface_xml() + standard_interfaces_xml + "</node>\n";
}

}  // namespace playhost
