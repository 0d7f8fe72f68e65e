#pragma once
// The Music Player page body: the player's status, read with time limits, and the command menus.

#include <expected>
#include <functional>
#include <string>

#include "terminal.hpp"

namespace velloran_cli {

// One status read: the success text after the line's label, or the client's error text. Only
// texts cross from the worker thread to the page.
using StatusText = std::expected<std::string, std::string>;

struct StatusRead {
    std::function<StatusText()> read;  // runs on a worker thread
    const char* success_label;         // "Current Song: "
    const char* error_line;
    const char* error_record_prefix;
    const char* timeout_line;
    const char* timeout_record;
    const char* timeout_error_text;
};

// Prints one read's lines and writes its records: the value, the error, or the time-out (which
// prints and records both its own line and the error's).
void show_status_read(const StatusRead& read, Terminal& terminal);

// The page shows four reads, in order, against the player client.
inline constexpr std::size_t player_status_read_count = 4;

void draw_page_music_player(Terminal& terminal);

}  // namespace velloran_cli
