#include "host_dbus.hpp"

#include <unistd.h>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "bus_server.hpp"

namespace playhost {

namespace {

std::string bus_error_text(const common::sdbus::BusError& e) { return e.text(); }

}  // namespace

void host_dbus(std::unique_ptr<PlayerPort> player, WorkerPool& workers) {
    auto server = common::expect_ok(BusServer::connect(std::move(player), workers),
                                    "Failed to connect to the system bus", bus_error_text);
    // The name comes last: a client that finds the service by name finds the object in place and
    // the initial queue in the engine.
    common::expect_ok(server->request_name(), "Failed to request the name org.velloran.player",
                      bus_error_text);
    common::log::info("playhost", "DBus Server Running");

    server->run();
    // The loop ends only when the connection is gone. Nothing reconnects: playback goes on and
    // the service waits, as it would have, until it is killed.
    for (;;) ::pause();
}

}  // namespace playhost
