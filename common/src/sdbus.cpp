/*
 * Releases sd-bus handles through deleters for the smart pointers and turns sd-bus results into
 * BusError values that carry an errno, an optional error name and a message.
 */
#include "common/sdbus.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace common::sdbus {

// Sends any queued messages before closing the connection and dropping the reference.
void BusClose::operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
void MessageUnref::operator()(sd_bus_message* m) const noexcept { sd_bus_message_unref(m); }
void SlotUnref::operator()(sd_bus_slot* s) const noexcept { sd_bus_slot_unref(s); }

// sd-bus returns negative errnos, so the sign is dropped: -13 gives errno_value 13. With an error
// name, the given message is kept, or is empty when null. Without a name, the message is the
// strerror text.
BusError BusError::from(const char* error_name, const char* error_message, int return_code) {
    BusError e;
    e.errno_value = return_code < 0 ? -return_code : return_code;
    if (error_name != nullptr) {
        e.name = error_name;
        e.message = error_message ? error_message : "";
    } else {
        e.message = std::strerror(e.errno_value);
    }
    return e;
}

BusError BusError::from_errno(int return_code) { return from(nullptr, nullptr, return_code); }

std::string BusError::text() const {
    if (name.empty()) return message;
    return name + ": " + message;
}

std::expected<BusPtr, BusError> open_system_bus() {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_system(&raw);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return BusPtr(raw);
}

}  // namespace common::sdbus
