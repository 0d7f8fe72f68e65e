#pragma once

#include <string_view>

namespace netwarden {

// Writes `text` and a newline on standard output and flushes at once, so each progress line is
// visible before the wait or bus operation that follows it.
void print_line(std::string_view text);

}  // namespace netwarden
