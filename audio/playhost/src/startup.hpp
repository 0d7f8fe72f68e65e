#pragma once

namespace playhost {

// The service's whole life: logger, engine, the shuffled media folder into the engine, then the
// player on the system bus, served until the process is killed. Failures are panics.
[[noreturn]] void run_service();

}  // namespace playhost
