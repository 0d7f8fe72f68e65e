#pragma once
// The console's loops. Each inner loop returns to the top level after "e" with the screen
// cleared, or as soon as standard input has ended.

#include <optional>
#include <string>

#include "terminal.hpp"

namespace velloran_cli {

enum class LoopEnd { Back, EndOfInput };

// Runs until "e" or the end of input; gives the exit status (0).
int run_top_level(Terminal& terminal);

LoopEnd run_led_status(Terminal& terminal);
LoopEnd run_logs(Terminal& terminal);
LoopEnd run_music_player(Terminal& terminal);

// The next line as text and trimmed; nothing at the end of input.
struct TypedLine {
    std::string raw;  // as typed (as text), line end included
    std::string trimmed;
};
std::optional<TypedLine> read_typed_line(Terminal& terminal);

}  // namespace velloran_cli
