/*
 * Runs the console's main loop. Each pass draws the current page and reads one trimmed command. It
 * then ends the run, redraws, switches page, or hands control to a page loop (LED status, music
 * player or logs), whose LoopEnd decides whether the loop goes on. The current page lives in
 * run_top_level and each pass takes it by reference. The Network Connection page has its own
 * single read, so choosing it draws it once there, and the next pass draws whichever page that
 * read left as current.
 */
#include <string>

#include "constants.hpp"
#include "input.hpp"
#include "log.hpp"
#include "loops.hpp"
#include "page.hpp"

namespace velloran_cli {

// The raw line still has its line end. input_text converts it, and trim strips the spaces around
// it, so " 3 " selects the Music Player.
std::optional<TypedLine> read_typed_line(Terminal& terminal) {
    auto raw = terminal.read_line();
    if (!raw) return std::nullopt;
    TypedLine line{input_text(*raw), {}};
    line.trimmed = std::string(trim(line.raw));
    return line;
}

namespace {

enum class Pass { Next, Exit };

// The Network Connection page's own one-off read, after which the top level takes over.
Pass network_connection(Page& current, Terminal& t) {
    draw_page(Page::NetworkConnection, t);
    t.print_line("Enter your command:");
    const auto line = read_typed_line(t);
    // The end of input on this page ends the whole console, as it does at the top level.
    if (!line) return Pass::Exit;
    if (line->trimmed == "e") {
        // "here" is the only sign that this page's own read took the "e". The tests look for it as
        // an event.
        t.print_line("here");
        current = Page::Home;
        return Pass::Next;
    }
    current = Page::NetworkConnection;
    t.clear_screen();
    return Pass::Next;
}

// Back returns to the top level, whose page the caller has already set to Home. Any other end
// stops the console.
Pass after_loop(LoopEnd end) { return end == LoopEnd::Back ? Pass::Next : Pass::Exit; }

Pass top_level_pass(Page& current, Terminal& t) {
    draw_page(current, t);
    t.print_line("Enter your command:");
    const auto line = read_typed_line(t);
    // The end of input ends the console as "e" would: every further read would be empty.
    if (!line || line->trimmed == "e") return Pass::Exit;
    if (line->trimmed == "r") {
        t.clear_screen();
        return Pass::Next;
    }
    // The tests show that "03" and "+2" are accepted. "2.0", "12345678901" (too large for 32 bits)
    // and "" are rejected and give the warning below.
    const auto number = parse_i32(line->trimmed);
    if (!number) {
        log::warn(target_main,
                  "Warning: Invalid input. Please enter a number whole number or 'e' to exit.");
        t.clear_screen();
        return Pass::Next;
    }
    // Cases 2 to 4 set Home before their page loop runs, so a Back from that loop redraws the Home
    // page.
    switch (*number) {
        case 0:
            current = Page::Home;
            t.clear_screen();
            return Pass::Next;
        case 1: return network_connection(current, t);
        case 2: current = Page::Home; return after_loop(run_led_status(t));
        case 3: current = Page::Home; return after_loop(run_music_player(t));
        case 4: current = Page::Home; return after_loop(run_logs(t));
        default:
            // Printed again below the old page, without clearing.
            log::warn(target_main,
                      "Warning: Invalid whole number. Please enter '1', '2', '3', '4' or 'e'.");
            return Pass::Next;
    }
}

}  // namespace

// Always returns 0. Read and write failures leave through panics instead.
int run_top_level(Terminal& terminal) {
    Page current = Page::Home;
    while (top_level_pass(current, terminal) == Pass::Next) {
    }
    return 0;
}

}  // namespace velloran_cli
