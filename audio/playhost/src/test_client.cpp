/*
 * Sends one method call and waits for its reply. CallResult keeps the reply message, or the error
 * name and message, and its readers take the reply's arguments one by one.
 */
#include "test_client.hpp"

#include <common/sdbus_error.hpp>
#include <gtest/gtest.h>

namespace playhost::testing {

std::string CallResult::read_string() const {
    const char* s = nullptr;
    // A failed read fails the test and yields "".
    EXPECT_GE(sd_bus_message_read(reply.get(), "s", &s), 0);
    return s ? s : "";
}

double CallResult::read_double() const {
    double d = -1;
    EXPECT_GE(sd_bus_message_read(reply.get(), "d", &d), 0);
    return d;
}

CallResult call_method(sd_bus* bus, const std::string& destination, const char* path,
                       const char* interface, const char* member, const Append& append) {
    CallResult result;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, destination.c_str(), path, interface, member) < 0) {
        result.error_name = "local failure";
        return result;
    }
    common::sdbus::MessagePtr m(raw);
    if (append) append(raw);
    common::sdbus::ErrorBox error;
    sd_bus_message* reply = nullptr;
    // The timeout is in microseconds, so this is 10 s; "local failure" stands in when the error
    // has no name.
    if (sd_bus_call(bus, raw, 10'000'000, error.get(), &reply) < 0) {
        result.error_name = error.get()->name ? error.get()->name : "local failure";
        result.error_message = error.get()->message ? error.get()->message : "";
    }
    result.reply.reset(reply);
    return result;
}

}  // namespace playhost::testing
