#pragma once
// The page frame: a line, the centred title, a line, the body, a line and the footer.

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal.hpp"

namespace velloran_cli {

// The pages drawn in the frame. The Logs page has no value: it is drawn without the frame.
enum class Page : std::uint8_t { Home = 0, NetworkConnection = 1, LedStatus = 2, MusicPlayer = 3 };

std::string_view page_title(Page page) noexcept;
// `title` centred in a field of 30 characters; an odd remainder of fill goes to the right.
std::string centred_title(std::string_view title);

// Fifty "-" and a newline.
void draw_line(Terminal& terminal);
void draw_page(Page page, Terminal& terminal);

}  // namespace velloran_cli
