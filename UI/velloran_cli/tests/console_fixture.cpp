#include "console_fixture.hpp"

#include <cstdlib>

namespace console_test {

ConsoleFixture::ConsoleFixture() {
    // The default reports show an interface connected to "Home" and a one-row scan, so a test that
    // sets nothing up sees a named network.
    stand_in("iwconfig", "wlan0     IEEE 802.11  ESSID:\"Home\"\n");
    stand_in("nmcli", "IN-USE  SSID  MODE   CHAN\n*       Home  Infra  6\n");
}

void ConsoleFixture::stand_in(const std::string& command, const std::string& report,
                              const std::string& error_text, int status) {
    test_support::write_file(tools / (command + ".out"), report);
    test_support::write_file(tools / (command + ".err"), error_text);
    const std::string dir = tools.path().string();
    test_support::write_file(tools / command,
                             "#!/bin/sh\n"
                             "echo \"$*\" >> '" +
                                 dir + "/" + command +
                                 ".calls'\n"
                                 "/bin/cat '" +
                                 dir + "/" + command +
                                 ".out'\n"
                                 "/bin/cat '" +
                                 dir + "/" + command +
                                 ".err' >&2\n"
                                 "exit " +
                                 std::to_string(status) + "\n",
                             true);
}

std::string ConsoleFixture::stand_in_calls(const std::string& command) const {
    return test_support::read_file(tools / (command + ".calls"));
}

std::map<std::string, std::string> ConsoleFixture::environment() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", tools.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
}

std::vector<std::string> ConsoleFixture::new_records() {
    const auto all = journal.settled_messages(identifier);
    // Skips the first records_seen_ messages, the ones returned by earlier calls.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(records_seen_),
                                   all.end());
    records_seen_ = all.size();
    return fresh;
}

}  // namespace console_test
