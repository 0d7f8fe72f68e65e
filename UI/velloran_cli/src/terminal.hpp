#pragma once
// The console's hold of the terminal: standard input read one line at a time, standard output
// written line-buffered. Only the main thread uses it. A failed read or write is a panic (exit
// status 101 from main); the end of input is a value.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace velloran_cli {

class Terminal {
public:
    // Takes standard input and output (or the given streams, for tests) for the program's run.
    Terminal(std::FILE* in = stdin, std::FILE* out = stdout);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    void print(std::string_view text);
    void print_line(std::string_view text);  // text and a newline
    void flush();
    // Erases the whole display without moving the cursor: the next text continues where the
    // cursor stands.
    void clear_screen();

    // The next line, its line end included; nothing at the end of input.
    [[nodiscard]] std::optional<std::string> read_line();

private:
    std::FILE* in_;
    std::FILE* out_;
};

// The clear sequence (ESC "[2J").
inline constexpr std::string_view clear_sequence = "\x1b[2J";

}  // namespace velloran_cli
