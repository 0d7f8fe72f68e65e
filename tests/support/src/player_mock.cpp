/*
 * Builds a dbusmock peer that stands in for the player service on its bus name, object path and
 * interface. Every method in player_bus::methods is added with Python code: the caller's map entry
 * for that method name when there is one, otherwise default code. The default for the four status
 * reads is a fixed reply. For every other method it is a type assertion on the first argument when
 * the input type is d, u or s, followed by an empty reply when the output type is s or d.
 */
#include "test_support/player_mock.hpp"

#include <string_view>

#include <player_bus/interface.hpp>

namespace test_support::player_mock {

namespace {

using player_bus::Method;

// The status the reads answer unless a test says otherwise.
struct StatusReply {
    // Method code runs inside dbusmock, where assigning ret sets the D-Bus reply.
    Method method;
    const char* code;
};
constexpr StatusReply status_replies[] = {
    {Method::GetCurrentSong, "ret = '/opt/media/audio/first.mp3'"},
    {Method::GetNextSong, "ret = '/opt/media/audio/second.mp3'"},
    {Method::GetVolume, "ret = 0.5"},
    {Method::GetDuckingVolume, "ret = 0.2"},
};

// dbusmock hands the argument over as the dbus-python type of its D-Bus type.
std::string argument_check(std::string_view in_type) {
    if (in_type == "d") return "assert isinstance(args[0], dbus.Double)";
    if (in_type == "u") return "assert isinstance(args[0], dbus.UInt32)";
    if (in_type == "s") return "assert isinstance(args[0], dbus.String)";
    return "";
}

// A method that reads a status and has no fixed one answers its type's empty value.
std::string empty_reply(std::string_view out_type) {
    if (out_type == "s") return "ret = ''";
    if (out_type == "d") return "ret = 0.0";
    return "";
}

std::string default_code(const player_bus::MethodInfo& m) {
    for (const StatusReply& r : status_replies) {
        if (r.method == m.method) return r.code;
    }
    const std::string check = argument_check(m.in_type);
    const std::string reply = empty_reply(m.out_type);
    // No newline joins the parts when either is empty. A method taking u and returning nothing
    // gets only the UInt32 assertion, and one matching neither table gets empty code.
    if (check.empty() || reply.empty()) return check + reply;
    return check + "\n" + reply;
}

}  // namespace

std::unique_ptr<test_support::DbusMockPeer> start(const std::map<std::string, std::string>& code) {
    const std::string bus_name(player_bus::bus_name);
    const std::string object_path(player_bus::object_path);
    const std::string interface_name(player_bus::interface_name);
    auto peer = std::make_unique<test_support::DbusMockPeer>(
        std::vector<std::string>{bus_name, object_path, interface_name}, bus_name, object_path);
    for (const player_bus::MethodInfo& m : player_bus::methods) {
        const std::string name(m.name);
        // A test's entry replaces the whole default, fixed status reply and argument assertion
        // included.
        const auto replaced = code.find(name);
        peer->add_method(interface_name, name, std::string(m.in_type), std::string(m.out_type),
                         replaced != code.end() ? replaced->second : default_code(m));
    }
    return peer;
}

}  // namespace test_support::player_mock
