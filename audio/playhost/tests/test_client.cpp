/*
 * Sends one method call on the bus and keeps either its reply or its error name and message in a
 * CallResult, whose readers each take one value from the reply and record a test failure when the
 * read fails.
 */
#include "test_client.hpp"

#include <common/sdbus_call.hpp>
#include <gtest/gtest.h>

namespace playhost::testing {

std::string CallResult::read_string() const {
    const char* s = nullptr;
    EXPECT_GE(sd_bus_message_read(reply.get(), "s", &s), 0);
    return s ? s : "";
}

double CallResult::read_double() const {
    // A failed read leaves -1 as the result.
    double d = -1;
    EXPECT_GE(sd_bus_message_read(reply.get(), "d", &d), 0);
    return d;
}

CallResult call_method(sd_bus* bus, const std::string& destination, const char* path,
                       const char* interface, const char* member, const Append& append) {
    CallResult result;
    auto call = common::sdbus::new_method_call(bus, destination.c_str(), path, interface, member);
    if (!call) {
        result.error_name = "local failure";
        return result;
    }
    if (append) append(call->get());
    auto reply = common::sdbus::send_call(bus, call->get(), 10'000'000);
    if (reply) {
        result.reply = std::move(*reply);
    } else if (reply.error().name.empty()) {
        result.error_name = "local failure";
    } else {
        result.error_name = reply.error().name;
        result.error_message = reply.error().message;
    }
    return result;
}

}  // namespace playhost::testing
