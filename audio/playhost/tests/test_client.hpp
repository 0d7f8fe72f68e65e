#pragma once
// A bus client for the tests: one method call with any body, its reply or its error.

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include <common/sdbus.hpp>

namespace playhost::testing {

struct CallResult {
    std::string error_name;  // empty on success
    std::string error_message;
    common::sdbus::MessagePtr reply;

    std::string read_string() const;
    double read_double() const;
};

using Append = std::function<void(sd_bus_message*)>;

CallResult call_method(sd_bus* bus, const std::string& destination, const char* path,
                       const char* interface, const char* member, const Append& append = {});

// Appends `values` to the call's body as the D-Bus types in `types`.
template <typename... Values>
Append args(const char* types, Values... values) {
    return [=](sd_bus_message* m) { sd_bus_message_append(m, types, values...); };
}

}  // namespace playhost::testing
