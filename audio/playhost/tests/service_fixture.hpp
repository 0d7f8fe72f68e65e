#pragma once
// The fixture of the tests of the real service: a private system bus, the paced sound sink, a media
// folder of the test's own, a bus client, and the service run on them as ServiceProcess runs it.

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

#include <common/process.hpp>
#include <common/sdbus.hpp>
#include <gtest/gtest.h>
#include <test_support/dbusmock_peer.hpp>
#include <test_support/mp3_fixtures.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/private_bus.hpp>
#include <test_support/temp_dir.hpp>

#include "service_process.hpp"
#include "test_client.hpp"

namespace playhost::testing {

inline constexpr const char* player_path = "/org/velloran/player";

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_system(&raw), 0);
        client_.reset(raw);
    }

    // Starts the service on the test's media folder and waits until it serves.
    std::unique_ptr<ServiceProcess> start_serving(ServiceOptions options = {}) {
        if (!options.media) options.media = media_.path();
        auto service = std::make_unique<ServiceProcess>(options);
        EXPECT_TRUE(service->wait_for_output("DBus Server Running"))
            << service->out() << "\n--- stderr:\n"
            << service->err();
        return service;
    }

    CallResult call(const char* member, const Append& append = {},
                    const char* interface = "org.velloran.player") {
        return call_method(client_.get(), "org.velloran.player", player_path, interface, member,
                           append);
    }

    // busctl's answer to a call of the player, as any client would make it.
    std::string busctl(std::vector<std::string> call_args) {
        std::vector<std::string> argv = {"busctl",    "--system",
                                         "call",      "org.velloran.player",
                                         player_path, "org.velloran.player"};
        argv.insert(argv.end(), call_args.begin(), call_args.end());
        const auto out = common::run_process(argv);
        if (!out) return "busctl did not run";
        return out->stdout_bytes + out->stderr_bytes;
    }

    test_support::PrivateBus bus_;
    test_support::PacedSink sink_;
    test_support::TempDir media_;
    common::sdbus::BusPtr client_;
};

// A tagged tone of 2 s.
inline test_support::ToneMp3 tone(const char* title) {
    test_support::ToneMp3 t;
    t.seconds = 2.0;
    t.title = title;
    return t;
}

}  // namespace playhost::testing
