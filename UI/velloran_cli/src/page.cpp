/*
 * Draws one framed page. draw_page prints a dashed line, the title from page_title centred by
 * centred_title, and another dashed line. It then hands over to draw_body, which prints the Home
 * and LED Status menus itself and passes the Network Connection and Music Player bodies to their
 * own page functions. The output is flushed after the body and before the closing line and the
 * footer.
 */
#include "page.hpp"

#include <utility>

#include "music_player_page.hpp"
#include "network_page.hpp"

namespace velloran_cli {

namespace {

// Width of the centring field. The tests recognise a title line by this exact length of 30.
constexpr std::size_t title_width = 30;

// Each case returns after printing, so control reaches the end of the switch only for a value
// outside the four enumerators.
void draw_body(Page page, Terminal& t) {
    switch (page) {
        case Page::Home:
            t.print_line("Welcome to the Home Page!");
            t.print_line("(1) Network Connection");
            t.print_line("(2) LED Status");
            t.print_line("(3) Music Player");
            t.print_line("(4) Logs");
            return;
        case Page::NetworkConnection: draw_page_network_connection(t); return;
        case Page::LedStatus:
            t.print_line("(1) Two Flashes   | No network connection but playing music");
            t.print_line("(2) Five Flashes  | Critical Error");
            t.print_line("(3) Slow Pulse    | Velloran is connected to a network and is fine");
            t.print_line("(4) Fast Flashing | Velloran is updating files.");
            t.print_line("Select LED Status to Run (1, 2, 3, or 4):");
            return;
        case Page::MusicPlayer: draw_page_music_player(t); return;
    }
    // Every enumerator returns above. std::unreachable marks any other value as undefined
    // behaviour rather than printing nothing.
    std::unreachable();
}

}  // namespace

std::string_view page_title(Page page) noexcept {
    switch (page) {
        case Page::Home: return "Home Page";
        case Page::NetworkConnection: return "Network Connection";
        case Page::LedStatus: return "LED Status";
        case Page::MusicPlayer: return "Music Player";
    }
    std::unreachable();
}

// Example: "Home Page" has 9 characters, so fill is 21, left is 10 and right is 11. The
// HomePageFrame test expects exactly this 30-character line. A title of 30 or more characters
// comes back unpadded and uncut.
std::string centred_title(std::string_view title) {
    if (title.size() >= title_width) return std::string(title);
    const std::size_t fill = title_width - title.size();
    const std::size_t left = fill / 2;
    return std::string(left, ' ') + std::string(title) + std::string(fill - left, ' ');
}

void draw_line(Terminal& terminal) { terminal.print_line(std::string(50, '-')); }

void draw_page(Page page, Terminal& terminal) {
    draw_line(terminal);
    terminal.print_line(centred_title(page_title(page)));
    draw_line(terminal);
    draw_body(page, terminal);
    // A failed flush ends the console through Terminal's panic, like any other failed write.
    terminal.flush();
    draw_line(terminal);
    terminal.print_line("(e) Exit; (r) Refresh");
}

}  // namespace velloran_cli
