/*
 * Drives python-dbusmock's networkmanager template on the system bus so a test can shape
 * NetworkManager's saved and active connections, its connectivity and its method failures. The
 * constructor starts the mock through DbusMockPeer, which waits for the name, then opens a bus
 * connection of its own and adds a Wi-Fi device. Each request is a Call to the NetworkManager
 * name, filled with sd_bus appends and then sent. A call that fails throws std::runtime_error
 * naming the member. Changes go through the mock's org.freedesktop.DBus.Mock interface, and reads
 * go through the Settings and Properties interfaces.
 */
#include "test_support/nm_mock.hpp"

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <common/sdbus_call.hpp>

namespace test_support::nm {

namespace {

constexpr const char* nm_name = "org.freedesktop.NetworkManager";
constexpr const char* main_path = "/org/freedesktop";
constexpr const char* manager_path = "/org/freedesktop/NetworkManager";
constexpr const char* manager_interface = "org.freedesktop.NetworkManager";
constexpr const char* settings_path = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* settings_interface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* mock_interface = "org.freedesktop.DBus.Mock";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// sd-bus reports failure as a negative errno value; it becomes a runtime_error that names the
// step.
void check(int r, const std::string& what) {
    if (r < 0)
        throw std::runtime_error(what + ": " + common::sdbus::BusError::from_errno(r).text());
}

// Gives the call's result or throws with the call's member and the error.
common::sdbus::MessagePtr checked(
    std::expected<common::sdbus::MessagePtr, common::sdbus::BusError> r, const std::string& what) {
    if (!r) throw std::runtime_error(what + ": " + r.error().text());
    return std::move(*r);
}

// One method call to the NetworkManager name: the constructor throws when the message cannot be
// made, get() gives it for appending arguments, and send() returns the reply or throws with the
// member's name.
class Call {
public:
    Call(sd_bus* bus, const char* path, const char* interface, const char* member)
        : bus_(bus),
          m_(checked(common::sdbus::new_method_call(bus, nm_name, path, interface, member),
                     member)),
          member_(member) {}
    sd_bus_message* get() { return m_.get(); }
    common::sdbus::MessagePtr send() {
        return checked(common::sdbus::send_call(bus_, m_.get(), 10'000'000), member_);
    }

private:
    sd_bus* bus_;
    common::sdbus::MessagePtr m_;
    std::string member_;
};

std::string read_path_reply(sd_bus_message* reply, char type) {
    const char* text = nullptr;
    check(sd_bus_message_read_basic(reply, type, &text), "reading the reply");
    return text;
}

// Reads object paths from the array at the message's current place, stopping when the read reports
// no further element.
std::vector<std::string> read_paths(sd_bus_message* m, const std::string& what) {
    check(sd_bus_message_enter_container(m, 'a', "o"), what);
    std::vector<std::string> paths;
    const char* text = nullptr;
    while (sd_bus_message_read_basic(m, 'o', &text) > 0) paths.emplace_back(text);
    return paths;
}

// Replaces an object-path-list property of a mock object through the mock interface.
void set_paths(sd_bus* bus, const char* object, const char* interface, const char* property,
               const std::vector<std::string>& paths) {
    // SetProperty takes the object, the interface, the property and the new value as a variant;
    // here the variant holds an array of object paths, so two containers are opened and then
    // closed innermost first.
    Call set(bus, main_path, mock_interface, "SetProperty");
    auto* m = set.get();
    check(sd_bus_message_append(m, "sss", object, interface, property), "SetProperty");
    check(sd_bus_message_open_container(m, 'v', "ao"), "SetProperty");
    check(sd_bus_message_open_container(m, 'a', "o"), "SetProperty");
    for (const auto& p : paths) check(sd_bus_message_append(m, "o", p.c_str()), "SetProperty");
    check(sd_bus_message_close_container(m), "SetProperty");
    check(sd_bus_message_close_container(m), "SetProperty");
    set.send();
}

void append_id(sd_bus_message* m, const ConnectionId& id) {
    using Kind = ConnectionId::Kind;
    // Each kind writes the id entry with a different D-Bus type, and NestedString wraps the string
    // in a further variant; Missing writes nothing, so the connection group has no id.
    switch (id.kind) {
        case Kind::String:
            check(sd_bus_message_append(m, "{sv}", "id", "s", id.text.c_str()), "id");
            return;
        case Kind::Number:
            check(sd_bus_message_append(m, "{sv}", "id", "u", id.number), "id");
            return;
        case Kind::ObjectPath:
            check(sd_bus_message_append(m, "{sv}", "id", "o", id.text.c_str()), "id");
            return;
        case Kind::NestedString:
            check(sd_bus_message_append(m, "{sv}", "id", "v", "s", id.text.c_str()), "id");
            return;
        case Kind::Missing: return;
    }
}

}  // namespace

NmMock::NmMock() : peer_({"--template", "networkmanager"}, nm_name, main_path) {
    sd_bus* raw = nullptr;
    check(sd_bus_open_system(&raw), "open the private system bus");
    bus_.reset(raw);
    // The mock stops an active connection only on a device it knows.
    Call device(bus_.get(), main_path, mock_interface, "AddWiFiDevice");
    check(sd_bus_message_append(device.get(), "ssi", "wlan0", "wlan0", 100), "AddWiFiDevice");
    device.send();
}

NmMock::~NmMock() = default;

void NmMock::set_connectivity(std::uint32_t number) {
    Call call(bus_.get(), main_path, mock_interface, "SetConnectivity");
    check(sd_bus_message_append(call.get(), "u", number), "SetConnectivity");
    call.send();
}

std::string NmMock::add_saved(const ConnectionId& id, const std::string& type) {
    static int count = 0;
    // A counter shared by every mock in the process keeps the uuids distinct: the first call gives
    // 00000000-0000-4000-8000-100000000001.
    const std::string uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++count);
    Call call(bus_.get(), main_path, settings_interface, "SettingsAddConnection");
    auto* m = call.get();
    // Builds a{sa{sv}} with one group, connection, holding id, type and uuid; the three containers
    // are closed innermost first.
    check(sd_bus_message_open_container(m, 'a', "{sa{sv}}"), "settings");
    check(sd_bus_message_open_container(m, 'e', "sa{sv}"), "settings");
    check(sd_bus_message_append(m, "s", "connection"), "settings");
    check(sd_bus_message_open_container(m, 'a', "{sv}"), "settings");
    append_id(m, id);
    check(
        sd_bus_message_append(m, "{sv}{sv}", "type", "s", type.c_str(), "uuid", "s", uuid.c_str()),
        "settings");
    check(sd_bus_message_close_container(m), "settings");
    check(sd_bus_message_close_container(m), "settings");
    check(sd_bus_message_close_container(m), "settings");
    auto reply = call.send();
    // The reply is the new connection's object path.
    return read_path_reply(reply.get(), 'o');
}

std::string NmMock::add_saved_without_connection_group() {
    const std::string path = std::string(settings_path) + "/bare";
    Call add(bus_.get(), main_path, mock_interface, "AddObject");
    // The object gets an empty property dictionary and one method, GetSettings, with no arguments,
    // which returns only an ipv4 group.
    check(sd_bus_message_append(add.get(), "ssa{sv}a(ssss)", path.c_str(),
                                "org.freedesktop.NetworkManager.Settings.Connection", 0, 1,
                                "GetSettings", "", "a{sa{sv}}",
                                "ret = {'ipv4': {'method': 'auto'}}"),
          "AddObject");
    add.send();

    // The path is appended to the Settings object's Connections property, so the connection
    // appears among the listed ones.
    Call list(bus_.get(), settings_path, settings_interface, "ListConnections");
    auto reply = list.send();
    auto paths = read_paths(reply.get(), "ListConnections");
    paths.push_back(path);
    set_paths(bus_.get(), settings_path, settings_interface, "Connections", paths);
    return path;
}

std::string NmMock::add_active(const std::string& saved_path, const std::string& name) {
    Call call(bus_.get(), main_path, mock_interface, "AddActiveConnection");
    // Arguments: an empty device list, the saved connection, "/", the name and 2u; the reply, the
    // new active connection's path, is read as a string.
    check(sd_bus_message_append(call.get(), "assssu", 0, saved_path.c_str(), "/", name.c_str(), 2u),
          "AddActiveConnection");
    auto reply = call.send();
    return read_path_reply(reply.get(), 's');
}

std::vector<std::string> NmMock::active_connections() {
    auto reply = checked(common::sdbus::call_method(bus_.get(), common::sdbus::default_time_limit,
                                                    nm_name, manager_path, properties_interface,
                                                    "Get", "ss", manager_interface,
                                                    "ActiveConnections"),
                         "ActiveConnections");
    // Properties.Get wraps the value in a variant, which is entered before the path array is read.
    check(sd_bus_message_enter_container(reply.get(), 'v', "ao"), "ActiveConnections");
    return read_paths(reply.get(), "ActiveConnections");
}

// The path is only appended to the manager's ActiveConnections property; no object is added for it
// here.
void NmMock::add_dangling_active(const std::string& path) {
    auto paths = active_connections();
    paths.push_back(path);
    set_paths(bus_.get(), manager_path, manager_interface, "ActiveConnections", paths);
}

void NmMock::fail_method(const std::string& method, const std::string& in_signature,
                         const std::string& out_signature, const std::string& error_name,
                         const std::string& error_text) {
    // The added manager method raises a DBusException with the given error name and text on every
    // call.
    const std::string code = "raise dbus.exceptions.DBusException('" + error_text + "', name='" +
                             error_name + "')";
    Call call(bus_.get(), manager_path, mock_interface, "AddMethod");
    check(sd_bus_message_append(call.get(), "sssss", manager_interface, method.c_str(),
                                in_signature.c_str(), out_signature.c_str(), code.c_str()),
          "AddMethod");
    call.send();
}

void NmMock::script_ids(const std::string& path, const std::vector<std::string>& ids) {
    std::string list;
    for (const auto& id : ids) list += "'" + id + "', ";
    // The generated GetSettings counts its calls on that object and returns the id at that count,
    // then stays on the last one: for ids a and b, the first read gives a and every later read
    // gives b.
    const std::string code = "ids = [" + list +
                             "]\n"
                             "self.reads = getattr(self, 'reads', 0) + 1\n"
                             "ret = {'connection': {'id': ids[min(self.reads, len(ids)) - 1], "
                             "'type': '802-11-wireless'}}";
    Call call(bus_.get(), path.c_str(), mock_interface, "AddMethod");
    check(sd_bus_message_append(call.get(), "sssss",
                                "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                                "", "a{sa{sv}}", code.c_str()),
          "AddMethod");
    call.send();
}

std::size_t NmMock::calls_of(const std::string& method) {
    Call call(bus_.get(), manager_path, mock_interface, "GetMethodCalls");
    check(sd_bus_message_append(call.get(), "s", method.c_str()), "GetMethodCalls");
    auto reply = call.send();
    // GetMethodCalls replies with an array of (tav) records; skipping each entry counts them
    // without reading their contents.
    check(sd_bus_message_enter_container(reply.get(), 'a', "(tav)"), "GetMethodCalls");
    std::size_t count = 0;
    while (sd_bus_message_skip(reply.get(), "(tav)") > 0) ++count;
    return count;
}

}  // namespace test_support::nm
