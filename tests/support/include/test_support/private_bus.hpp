#pragma once
// A private system bus for a test: a dbus-daemon of its own on a socket in a temporary folder.
// While it exists, DBUS_SYSTEM_BUS_ADDRESS points at it, so sd_bus_open_system, busctl --system
// and dbusmock --system all use it. The daemon is killed when the object goes.

#include <string>
#include <sys/types.h>

#include "test_support/temp_dir.hpp"

namespace test_support {

class PrivateBus {
public:
    PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string previous_address_;
    bool had_previous_ = false;
};

}  // namespace test_support
