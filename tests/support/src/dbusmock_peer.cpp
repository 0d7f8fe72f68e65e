#include "test_support/dbusmock_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <common/sdbus.hpp>
#include <common/sdbus_error.hpp>

extern char** environ;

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

bool bus_name_has_owner(const std::string& name) {
    auto bus = system_bus();
    common::sdbus::ErrorBox error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", error.get(), &raw,
                                     "s", name.c_str());
    if (r < 0) throw std::runtime_error("NameHasOwner: " + error.to_error(r).text());
    common::sdbus::MessagePtr reply(raw);
    int owned = 0;
    sd_bus_message_read(reply.get(), "b", &owned);
    return owned != 0;
}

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
    std::vector<std::string> argv = {python, "-m", "dbusmock", "--system", "-l", log};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&pid_, python, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("starting dbusmock: ") + std::strerror(rc));
    }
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
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void DbusMockPeer::add_method(const std::string& interface, const std::string& name,
                              const std::string& in_signature, const std::string& out_signature,
                              const std::string& code) {
    auto bus = system_bus();
    common::sdbus::ErrorBox error;
    const int r = sd_bus_call_method(bus.get(), bus_name_.c_str(), object_path_.c_str(),
                                     "org.freedesktop.DBus.Mock", "AddMethod", error.get(),
                                     nullptr, "sssss", interface.c_str(), name.c_str(),
                                     in_signature.c_str(), out_signature.c_str(), code.c_str());
    if (r < 0) throw std::runtime_error("AddMethod: " + error.to_error(r).text());
}

void DbusMockPeer::call_mock(const std::string& method, const std::string& argument) {
    auto bus = system_bus();
    common::sdbus::ErrorBox error;
    const int r = sd_bus_call_method(bus.get(), bus_name_.c_str(), object_path_.c_str(),
                                     "org.freedesktop.DBus.Mock", method.c_str(), error.get(),
                                     nullptr, "s", argument.c_str());
    if (r < 0) throw std::runtime_error(method + ": " + error.to_error(r).text());
}

std::string DbusMockPeer::call_log() const { return read_file(dir_ / "calls.log"); }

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
