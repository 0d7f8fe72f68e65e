#pragma once
// A blocking method call without a time limit of its own. sd-bus gives up on a reply after its
// default of 25 s; the console's commands and LED requests must wait as long as the connection
// lasts instead, or a late answer reads as a failure although the call then takes effect.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>

#include "common/sdbus.hpp"
#include "common/sdbus_error.hpp"

namespace common::sdbus {

// sd_bus_call's time limit that means none.
inline constexpr std::uint64_t no_time_limit = UINT64_MAX;

// Calls `member` with the body that `types` and `args` make (as sd_bus_message_append takes them;
// null `types` for an empty body) and gives the reply, an error reply or a local failure.
template <typename... Args>
[[nodiscard]] std::expected<MessagePtr, BusError> call_without_time_limit(
    sd_bus* bus, const char* destination, const char* path, const char* interface,
    const char* member, const char* types, Args... args) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    const MessagePtr call(raw);
    if (types != nullptr) {
        r = sd_bus_message_append(raw, types, args...);
        if (r < 0) return std::unexpected(BusError::from_errno(r));
    }
    ErrorBox error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, raw, no_time_limit, error.get(), &reply);
    if (r < 0) return std::unexpected(error.to_error(r));
    return MessagePtr(reply);
}

}  // namespace common::sdbus
