#pragma once
// The Network Connection page body: the current Wi-Fi network from `iwconfig` and the visible
// networks from `nmcli device wifi`.

#include <string>
#include <string_view>
#include <variant>

#include "terminal.hpp"

namespace velloran_cli {

struct NoNetwork {};       // the report has no "ESSID:"
struct UnknownNetwork {};  // "ESSID:" without a quoted name after it
struct NetworkName {
    std::string name;
};
using NetworkLookup = std::variant<NoNetwork, UnknownNetwork, NetworkName>;

// The name between the first two double quotes after the first "ESSID:", searched to the end of
// the report (not only to the end of that line).
NetworkLookup find_network_name(std::string_view report);

// Prints the body. A command that cannot be started is a panic.
void draw_page_network_connection(Terminal& terminal);

}  // namespace velloran_cli
