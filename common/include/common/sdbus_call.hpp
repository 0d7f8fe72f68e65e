#pragma once
// Blocking method calls, with the error reply or local failure turned into a BusError. Each caller
// says how long it waits for the reply: sd-bus's default (25 s), a limit of its own, or none. The
// console's commands and LED requests wait as long as the connection lasts, or a late answer reads
// as a failure although the call then takes effect.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>

#include "common/sdbus.hpp"
#include "common/sdbus_error.hpp"

namespace common::sdbus {

// sd_bus_call's time limits (microseconds) that mean none and sd-bus's default.
inline constexpr std::uint64_t no_time_limit = UINT64_MAX;
inline constexpr std::uint64_t default_time_limit = 0;

// A method call of `member`, ready for its arguments.
[[nodiscard]] inline std::expected<MessagePtr, BusError> new_method_call(sd_bus* bus,
                                                                         const char* destination,
                                                                         const char* path,
                                                                         const char* interface,
                                                                         const char* member) {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return MessagePtr(raw);
}

// Sends `call` and waits at most `time_limit` for the reply: gives the reply, the error reply
// (its name and text) or a local failure (a timeout as ETIMEDOUT).
[[nodiscard]] inline std::expected<MessagePtr, BusError> send_call(sd_bus* bus,
                                                                   sd_bus_message* call,
                                                                   std::uint64_t time_limit) {
    ErrorBox error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, call, time_limit, error.get(), &reply);
    if (r < 0) return std::unexpected(error.to_error(r));
    return MessagePtr(reply);
}

// Calls `member` with the body that `types` and `args` make (as sd_bus_message_append takes them;
// null `types` for an empty body), waiting at most `time_limit` for the reply.
template <typename... Args>
[[nodiscard]] std::expected<MessagePtr, BusError> call_method(
    sd_bus* bus, std::uint64_t time_limit, const char* destination, const char* path,
    const char* interface, const char* member, const char* types, Args... args) {
    auto call = new_method_call(bus, destination, path, interface, member);
    if (!call) return call;
    if (types != nullptr) {
        const int r = sd_bus_message_append(call->get(), types, args...);
        if (r < 0) return std::unexpected(BusError::from_errno(r));
    }
    return send_call(bus, call->get(), time_limit);
}

// call_method that waits for the reply as long as the connection lasts.
template <typename... Args>
[[nodiscard]] std::expected<MessagePtr, BusError> call_without_time_limit(
    sd_bus* bus, const char* destination, const char* path, const char* interface,
    const char* member, const char* types, Args... args) {
    return call_method(bus, no_time_limit, destination, path, interface, member, types, args...);
}

}  // namespace common::sdbus
