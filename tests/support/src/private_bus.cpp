/*
 * Starts a private dbus-daemon for the object's lifetime and points DBUS_SYSTEM_BUS_ADDRESS at it.
 * The configuration comes from a template whose @SOCKET@ placeholder is replaced by a socket path
 * in the object's directory. The destructor sends SIGTERM to the daemon and puts the variable back
 * as it was, or removes it.
 */
#include "test_support/private_bus.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <common/process.hpp>

#ifndef VELLORAN_BUS_CONFIG_TEMPLATE
#error "VELLORAN_BUS_CONFIG_TEMPLATE must name the bus configuration template"
#endif

namespace test_support {

PrivateBus::PrivateBus() {
    const auto socket = (dir_ / "system_bus_socket").string();
    std::string config = read_file(VELLORAN_BUS_CONFIG_TEMPLATE);
    // Only the first @SOCKET@ is replaced; 8 is that placeholder's length.
    config.replace(config.find("@SOCKET@"), 8, socket);
    const auto config_path = dir_ / "system-bus.conf";
    write_file(config_path, config);

    auto out = common::run_process({"dbus-daemon", "--config-file=" + config_path.string(),
                                    "--print-address=1", "--print-pid=1", "--fork"});
    if (!out || out->wait_status != 0) throw std::runtime_error("dbus-daemon did not start");
    std::istringstream lines(out->stdout_bytes);
    std::string address;
    std::string pid_line;
    // Both print options write to standard output, and the two reads take the address from the
    // first line and the pid from the second.
    std::getline(lines, address);
    std::getline(lines, pid_line);
    pid_ = static_cast<pid_t>(std::stol(pid_line));

    // The earlier value is kept so that the destructor can restore it rather than unset it.
    if (const char* prev = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        had_previous_ = true;
        previous_address_ = prev;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (had_previous_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace test_support
