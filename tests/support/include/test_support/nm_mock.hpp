#pragma once
// NetworkManager for tests: python3-dbusmock's networkmanager template on the private system bus
// that DBUS_SYSTEM_BUS_ADDRESS names (a test_support::PrivateBus must exist first), with helpers
// that put it into the states the hotspot guard has to tell apart. The mock process ends with the
// object. Helpers throw std::runtime_error when the mock refuses a request.

#include <cstdint>
#include <string>
#include <vector>

#include <common/sdbus.hpp>
#include <test_support/dbusmock_peer.hpp>

namespace test_support::nm {

// NetworkManager's connectivity numbers.
inline constexpr std::uint32_t connectivity_unknown = 0;
inline constexpr std::uint32_t connectivity_none = 1;
inline constexpr std::uint32_t connectivity_portal = 2;
inline constexpr std::uint32_t connectivity_limited = 3;
inline constexpr std::uint32_t connectivity_full = 4;

inline constexpr const char* ethernet = "802-3-ethernet";
inline constexpr const char* wifi = "802-11-wireless";

// The "id" of a saved connection as it travels on the bus.
struct ConnectionId {
    enum class Kind { String, Number, ObjectPath, NestedString, Missing };
    Kind kind = Kind::String;
    std::string text;
    std::uint32_t number = 0;

    static ConnectionId string(std::string t) { return {Kind::String, std::move(t), 0}; }
    static ConnectionId number_id(std::uint32_t n) { return {Kind::Number, {}, n}; }
    static ConnectionId object_path(std::string t) { return {Kind::ObjectPath, std::move(t), 0}; }
    // A variant holding a variant that holds the string.
    static ConnectionId nested_string(std::string t) {
        return {Kind::NestedString, std::move(t), 0};
    }
    static ConnectionId missing() { return {Kind::Missing, {}, 0}; }
};

class NmMock {
public:
    NmMock();
    NmMock(const NmMock&) = delete;
    NmMock& operator=(const NmMock&) = delete;
    ~NmMock();

    void set_connectivity(std::uint32_t number);

    // A saved connection with the given id and type; returns its path. Activating a connection
    // through the mock needs its id to be a string.
    std::string add_saved(const ConnectionId& id, const std::string& type);
    // A saved connection whose settings have no "connection" group at all.
    std::string add_saved_without_connection_group();
    // Runs a saved connection (the mock calls the active connection `name`); returns its path.
    std::string add_active(const std::string& saved_path, const std::string& name);
    // Appends a path to ActiveConnections that no object answers for.
    void add_dangling_active(const std::string& path);

    // Makes the saved connection at `path` answer GetSettings with the id ids[n - 1] on its n-th
    // read (the last id for every later read), so that it can stop or start being the hotspot
    // between two looks.
    void script_ids(const std::string& path, const std::vector<std::string>& ids);

    // Makes the method of NetworkManager's main object (with its D-Bus signatures) answer with
    // an error reply.
    void fail_method(const std::string& method, const std::string& in_signature,
                     const std::string& out_signature, const std::string& error_name,
                     const std::string& error_text);

    // How often NetworkManager's method (ActivateConnection, DeactivateConnection, …) was called.
    std::size_t calls_of(const std::string& method);
    std::vector<std::string> active_connections();

private:
    test_support::DbusMockPeer peer_;  // declared first: it outlives the connection to it
    common::sdbus::BusPtr bus_;
};

}  // namespace test_support::nm
