/*
 * Each call writes the text, then a newline, then flushes stdout.
 */
#include "output.hpp"

#include <cstdio>

namespace netwarden {

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace netwarden
