/*
 * Draws the Music Player page: four status reads (current song, next song, volume, ducking volume)
 * followed by the fixed command menu. Each read goes through functions::execute_with_timeout with
 * status_read_limit. The outer result tells whether the read finished in time, and the inner
 * StatusText whether the bus call succeeded. Every text a read prints or records, for success,
 * failure and timeout, comes from its StatusRead entry in one table.
 */
#include "music_player_page.hpp"

#include <ui_dbus/ui_dbus.hpp>

#include <common/text.hpp>

#include "constants.hpp"
#include "functions.hpp"
#include "log.hpp"

namespace velloran_cli {

namespace {

// A bus failure becomes its error text, so song reads and volume reads both yield a StatusText.
StatusText song_text(std::expected<std::string, ui_dbus::Error> song) {
    if (!song) return std::unexpected(song.error().text());
    return std::move(*song);
}

// Volumes show as percent, multiplied in single precision: 0.333 shows as 33.3.
StatusText percent_text(std::expected<float, ui_dbus::Error> volume) {
    if (!volume) return std::unexpected(volume.error().text());
    return common::float_text(*volume * 100.0f) + "%";
}

// The entries are drawn in array order, one status line or error lines each.
const StatusRead reads[player_status_read_count] = {
    {[] { return song_text(ui_dbus::get_current_song()); },
     "Current Song: ", "Current Song: Cannot find Current Song",
     "Error: Failed to get current song: ", "Current Song: Cannot find Current Song",
     "Error: Call to function ``get_current_song()`` has timed out",
     "Function call ``get_current_song()`` timed out"},
    {[] { return song_text(ui_dbus::get_next_song()); },
     "Next Song: ", "Next Song: Cannot find next Song",
     "Error: Failed to get next song: ", "Next Song: Cannot find Next Song",
     "Error: Call to function ``get_next_song()`` has timed out",
     "Function call ``get_next_song()`` timed out"},
    {[] { return percent_text(ui_dbus::get_volume()); }, "Volume: ", "Volume: Cannot find volume",
     "Error: Failed to get volume: ", "Volume: Cannot find volume",
     "Error: Call to function ``get_volume()`` has timed out",
     "Function call ``get_volume()`` timed out"},
    {[] { return percent_text(ui_dbus::get_ducking_volume()); },
     "Ducking Volume: ", "Ducking Volume: Cannot find Ducking Volume",
     "Error: Failed to get ducking volume: ", "Ducking Volume: Cannot find Ducking Volume",
     "Error: Call to function ``get_ducking_volume()`` has timed out",
     "Function call ``get_ducking_volume()`` timed out"},
};

// A failed read prints the entry's error line and writes an Error record made of its prefix and
// the error text.
void show_error(const StatusRead& read, const std::string& error, Terminal& t) {
    t.print_line(read.error_line);
    log::error(target_functions, read.error_record_prefix + error);
}

}  // namespace

// On a timeout, the timeout line and record come first, then the failed-read path runs with the
// entry's timeout error text. A timed-out read therefore prints two lines and writes two Error
// records.
void show_status_read(const StatusRead& read, Terminal& t) {
    auto outcome = functions::execute_with_timeout<StatusText>(read.read, status_read_limit);
    if (!outcome) {
        t.print_line(read.timeout_line);
        log::error(target_functions, read.timeout_record);
        show_error(read, read.timeout_error_text, t);
        return;
    }
    if (!*outcome) {
        show_error(read, outcome->error(), t);
        return;
    }
    // On success only the label and the value are printed, for example "Volume: " followed by
    // 33.3% for 0.333. Nothing is recorded.
    t.print_line(read.success_label + **outcome);
}

void draw_page_music_player(Terminal& t) {
    t.print_line("-View current status of the Music Player (Enter 'r' to Refresh list)-");
    // The reads run one after another, and each prints its lines before the next one starts.
    for (std::size_t i = 0; i < player_status_read_count; ++i) show_status_read(reads[i], t);

    t.print_line("");
    t.print_line("-Call zero-argument function-");
    t.print_line("(p) Pause");
    t.print_line("(k) Play");
    t.print_line("(j) Restart Song");
    t.print_line("(m) Mute Volume");
    t.print_line("(n) Next Song");
    t.print_line("(b) Previous Song");
    t.print_line("(d) Deploy Message");

    t.print_line("");
    t.print_line("-Select argument function followed by Value. E.g. 'v 0.5' (without '')-");
    t.print_line("(v)  Set Voume                  |    (0.0..1.0 [*100%])");
    t.print_line("(dv) Set Ducking Volume         |    (0.0..1.0 [*100%]");
    t.print_line("(fi) Set Fade-in Duration       |    (0.0..20.0 [seconds])");
    t.print_line("(fo) Set Fade-out Duration      |    (0.0..20.0 [seconds])");
    t.print_line("(c)  Set Crossover Duration     |    (0.0..20.0 [seconds])");
    // The ramp and threshold commands below are accepted, but read_music_input only records them
    // and sends nothing.
    t.print_line("vvv Below commands currently non-functional vvv");
    t.print_line(
        "(r)  Set ramp equation          |    ((0) linear, (1) parabolic or (2) exponential)");
    t.print_line("(t)  Set Top and Tail Threshold |    (-60.0..-0.1 [dB])");
}

}  // namespace velloran_cli
