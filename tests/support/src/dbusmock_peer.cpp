/*
 * Runs python3-dbusmock on the system bus as a child process and talks to it. The constructor
 * waits until the mock owns its bus name. add_method and call_mock call the Mock interface on the
 * mock's object path. calls() reads the call log that dbusmock writes into the peer's temporary
 * folder. Each bus query opens a system-bus connection of its own.
 */
#include "test_support/dbusmock_peer.hpp"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include <common/sdbus.hpp>
#include <common/sdbus_call.hpp>

namespace test_support {

namespace {

// Debian's Python modules live with the system interpreter.
constexpr const char* python = "/usr/bin/python3";

common::sdbus::BusPtr system_bus() {
    auto bus = common::sdbus::open_system_bus();
    if (!bus) throw std::runtime_error("no system bus: " + bus.error().text());
    return std::move(*bus);
}

}  // namespace

// Asks the bus daemon whether anyone owns the name; a failed call throws rather than reading as
// not owned.
bool bus_name_has_owner(const std::string& name) {
    auto bus = system_bus();
    const auto reply = common::sdbus::call_method(
        bus.get(), common::sdbus::default_time_limit, "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", name.c_str());
    if (!reply) throw std::runtime_error("NameHasOwner: " + reply.error().text());
    int owned = 0;
    sd_bus_message_read(reply->get(), "b", &owned);
    return owned != 0;
}

// Polls every 20 ms until the name's ownership matches `owned`; false only once the deadline has
// passed without a match.
bool wait_for_bus_name(const std::string& name, bool owned, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bus_name_has_owner(name) != owned) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

DbusMockPeer::DbusMockPeer(std::vector<std::string> arguments, std::string bus_name,
                           std::string object_path)
    : bus_name_(std::move(bus_name)), object_path_(std::move(object_path)) {
    const std::string log = (dir_ / "calls.log").string();
    const std::string output = (dir_ / "output.txt").string();
    ChildOptions options;
    options.program = python;
    // -l makes dbusmock log each call to calls.log, which calls() reads; stdout and stderr go to
    // output.txt so a failed start can quote them.
    options.arguments = {"-m", "dbusmock", "--system", "-l", log};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.stdout_file = output;
    options.stderr_to_stdout = true;
    process_.emplace(options);
    // The child is stopped before throwing, as no destructor runs for a constructor that throws.
    if (!wait_for_bus_name(bus_name_)) {
        stop();
        throw std::runtime_error("dbusmock did not take " + bus_name_ + ": " + read_file(output));
    }
}

DbusMockPeer::~DbusMockPeer() { stop(); }

DbusMockPeer DbusMockPeer::systemd() {
    return DbusMockPeer({"--template", "systemd"}, "org.freedesktop.systemd1",
                        "/org/freedesktop/systemd1");
}

void DbusMockPeer::stop() {
    // A second stop, including the destructor's after an explicit one, does nothing since process_
    // is empty.
    if (!process_) return;
    process_->stop(SIGTERM);
    process_.reset();
}

void DbusMockPeer::add_method(const std::string& interface, const std::string& name,
                              const std::string& in_signature, const std::string& out_signature,
                              const std::string& code) {
    auto bus = system_bus();
    const auto reply = common::sdbus::call_method(
        bus.get(), common::sdbus::default_time_limit, bus_name_.c_str(), object_path_.c_str(),
        "org.freedesktop.DBus.Mock", "AddMethod", "sssss", interface.c_str(), name.c_str(),
        in_signature.c_str(), out_signature.c_str(), code.c_str());
    if (!reply) throw std::runtime_error("AddMethod: " + reply.error().text());
}

void DbusMockPeer::call_mock(const std::string& method, const std::string& argument) {
    auto bus = system_bus();
    const auto reply = common::sdbus::call_method(
        bus.get(), common::sdbus::default_time_limit, bus_name_.c_str(), object_path_.c_str(),
        "org.freedesktop.DBus.Mock", method.c_str(), "s", argument.c_str());
    if (!reply) throw std::runtime_error(method + ": " + reply.error().text());
}

std::string DbusMockPeer::call_log() const { return read_file(dir_ / "calls.log"); }

// The text after a log line's first space is the call; it matches when it equals the method or
// starts with the method and a space, so for Play the call "Play 1" matches and "PlayAll" does
// not.
std::vector<std::string> DbusMockPeer::calls(const std::string& method) const {
    std::vector<std::string> found;
    std::istringstream lines(call_log());
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string call = line.substr(space + 1);
        if (call == method || call.starts_with(method + " ")) found.push_back(call);
    }
    return found;
}

}  // namespace test_support
