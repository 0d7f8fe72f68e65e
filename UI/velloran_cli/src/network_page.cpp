#include "network_page.hpp"

#include <cstring>

#include <common/panic.hpp>
#include <common/process.hpp>
#include <common/text.hpp>

namespace velloran_cli {

namespace {

// Standard output of a command as text; its status and standard error are not looked at, so a
// command that fails shows whatever it printed.
std::string command_output(const std::vector<std::string>& argv, std::string_view failure) {
    auto out = common::run_process(argv);
    if (!out) common::panic(std::string(failure) + ": " + std::strerror(out.error()));
    return common::lossy_utf8(out->stdout_bytes);
}

}  // namespace

NetworkLookup find_network_name(std::string_view report) {
    const std::size_t essid = report.find("ESSID:");
    if (essid == std::string_view::npos) return NoNetwork{};
    const std::size_t open = report.find('"', essid);
    if (open == std::string_view::npos) return UnknownNetwork{};
    const std::size_t close = report.find('"', open + 1);
    if (close == std::string_view::npos) return UnknownNetwork{};
    return NetworkName{std::string(report.substr(open + 1, close - open - 1))};
}

void draw_page_network_connection(Terminal& t) {
    const std::string report = command_output({"iwconfig"}, "Failed to run 'iwconfig' command");
    const NetworkLookup lookup = find_network_name(report);
    // Without a name the operator sees the reason at once, before the scan, which may take long.
    if (std::holds_alternative<NoNetwork>(lookup)) t.print_line("Current Connection: None");
    if (std::holds_alternative<UnknownNetwork>(lookup)) t.print_line("Current Connection: Unknown");

    const std::string list = command_output({"nmcli", "device", "wifi"},
                                            "Failed to run 'nmcli device wifi' command");
    if (const auto* found = std::get_if<NetworkName>(&lookup)) {
        t.print_line("Current Connection: " + found->name);
    } else {
        t.print_line("Current Connection: None");
    }
    t.print_line("");
    t.print_line("Available Networks:");
    t.print_line(list);
    t.print_line("");
    t.print_line("(r) Refresh");
}

}  // namespace velloran_cli
