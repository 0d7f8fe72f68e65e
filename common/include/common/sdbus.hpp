#pragma once
// Owning handles over sd-bus objects and the error value of a failed bus operation. The C types
// are only forward-declared here; code that makes calls includes <systemd/sd-bus.h> itself.

#include <expected>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace common::sdbus {

struct BusClose {
    void operator()(sd_bus* bus) const noexcept;  // flushes, closes and unrefs
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const noexcept;
};
struct SlotUnref {
    void operator()(sd_bus_slot* s) const noexcept;
};

using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A failed bus operation: the D-Bus error name and text of an error reply, or for a local
// failure the errno and its text (name empty).
struct BusError {
    std::string name;
    std::string message;
    int errno_value = 0;

    // From an error reply's name and text (null when none) and/or a negative return code.
    static BusError from(const char* error_name, const char* error_message, int return_code);
    static BusError from_errno(int return_code);

    // "name: message" for error replies, otherwise the errno text.
    std::string text() const;
};

// A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
[[nodiscard]] std::expected<BusPtr, BusError> open_system_bus();

}  // namespace common::sdbus
