#pragma once
// A python3-dbusmock process on the test's private system bus: a template (for instance the systemd
// manager) or a bare object whose methods the test adds. Every call it receives is written to its
// call log. The process is stopped when the object goes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"

namespace test_support {

class DbusMockPeer {
public:
    // `arguments` follow "python3 -m dbusmock --system -l LOG", for instance {"--template",
    // "systemd"} or {"org.example", "/org/example", "org.example"}. Waits until `bus_name` is owned
    // on the bus (DBUS_SYSTEM_BUS_ADDRESS). `object_path` is where the mock interface is served.
    DbusMockPeer(std::vector<std::string> arguments, std::string bus_name, std::string object_path);
    DbusMockPeer(const DbusMockPeer&) = delete;
    DbusMockPeer& operator=(const DbusMockPeer&) = delete;
    ~DbusMockPeer();

    // The systemd manager template at /org/freedesktop/systemd1.
    static DbusMockPeer systemd();

    // org.freedesktop.DBus.Mock.AddMethod on the main object: `code` is Python run for each call
    // (set `ret` to answer a value).
    void add_method(const std::string& interface, const std::string& name,
                    const std::string& in_signature, const std::string& out_signature,
                    const std::string& code);
    // A mock method of one string argument (AddMockUnit of the systemd template, ...).
    void call_mock(const std::string& method, const std::string& argument);

    // The call log so far: one line per call received, "TIME Method arg1 arg2".
    std::string call_log() const;
    // The log lines of `method`'s calls, each without its time stamp.
    std::vector<std::string> calls(const std::string& method) const;

    void stop();

private:
    TempDir dir_;
    std::string bus_name_;
    std::string object_path_;
    std::optional<ChildProcess> process_;
};

// Whether `name` has an owner on the system bus (DBUS_SYSTEM_BUS_ADDRESS).
bool bus_name_has_owner(const std::string& name);
// Waits up to `timeout` until it has one (or, with `owned` false, until it has none).
bool wait_for_bus_name(const std::string& name, bool owned = true,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_support
