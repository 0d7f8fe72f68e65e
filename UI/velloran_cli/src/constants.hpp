#pragma once
// The console's fixed names, paths and timings.

#include <chrono>

namespace velloran_cli {

// Journal identifier of the console's records; the Logs page lists exactly these.
inline constexpr const char* syslog_identifier = "velloran-log";
// Module paths carried by the records (journal fields CODE_MODULE and TARGET).
inline constexpr const char* target_main = "velloran_cli";
inline constexpr const char* target_functions = "velloran_cli::functions";

// Music player page.
inline constexpr auto status_read_limit = std::chrono::seconds(1);
inline constexpr auto redraw_pause = std::chrono::milliseconds(500);
inline constexpr float volume_min = 0.0f;
inline constexpr float volume_max = 1.0f;
inline constexpr float length_min = 0.0f;
inline constexpr float length_max = 20.0f;
inline constexpr float mute_volume = 0.0f;
inline constexpr const char* message_path = "/home/alarm/Message/message.mp3";

// Status reads that gave up leave their worker blocked in its bus call until the call ends (the
// calls have no time limit of their own: until the player answers or leaves the bus). At most this
// many such workers live at once; a read that finds no free place within its time limit counts as
// timed out.
inline constexpr std::ptrdiff_t max_status_workers = 16;

}  // namespace velloran_cli
