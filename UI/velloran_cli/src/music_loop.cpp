/*
 * Runs the Music Player page: it draws the page with its status reads, reads one line, classifies
 * it with read_music_input and acts on the result. Refused input writes its warning and draws the
 * page again at once. A SendCommand makes the bus call and records its Info or failure text, while
 * a NotedCommand only records. After any taken command the screen is cleared and the loop waits
 * redraw_pause before drawing again.
 */
#include <chrono>
#include <thread>
#include <utility>

#include <ui_dbus/ui_dbus.hpp>

#include "constants.hpp"
#include "log.hpp"
#include "loops.hpp"
#include "music_commands.hpp"
#include "page.hpp"

namespace velloran_cli {

namespace {

std::chrono::nanoseconds seconds_of(float v) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(v)));
}

std::expected<void, ui_dbus::Error> make_call(PlayerCall call, float v) {
    switch (call) {
        case PlayerCall::Pause: return ui_dbus::pause();
        case PlayerCall::Play: return ui_dbus::play();
        case PlayerCall::RestartSong: return ui_dbus::restart_song();
        // Mute ignores the carried value and always sets mute_volume.
        case PlayerCall::Mute: return ui_dbus::set_volume(mute_volume);
        case PlayerCall::SkipSong: return ui_dbus::skip_song();
        case PlayerCall::PreviousSong: return ui_dbus::previous_song();
        case PlayerCall::DeployMessage: return ui_dbus::play_msg(message_path);
        case PlayerCall::SetVolume: return ui_dbus::set_volume(v);
        case PlayerCall::SetDuckingVolume: return ui_dbus::set_ducking_volume(v);
        case PlayerCall::SetFadeIn: return ui_dbus::set_fade_in(seconds_of(v));
        case PlayerCall::SetFadeOut: return ui_dbus::set_fade_out(seconds_of(v));
        case PlayerCall::SetCrossFade: return ui_dbus::set_cross_fade(seconds_of(v));
    }
    std::unreachable();
}

void send(const SendCommand& command) {
    // Commands have no time limit of their own: the page waits for the call to end.
    const auto result = make_call(command.call, command.value);
    if (result) {
        log::info(target_main, command.info);
    } else {
        log::warn(target_main, command.failure_prefix + result.error().text());
    }
}

// After a command that was taken: clear, let the player settle, and read the status anew.
void redraw_after_pause(Terminal& t) {
    t.clear_screen();
    std::this_thread::sleep_for(redraw_pause);
}

// Debug and Trace notes are dropped. read_music_input only produces Info and Warn notes.
void note(const NotedCommand& noted) {
    switch (noted.level) {
        case common::log::Level::Info: log::info(target_main, noted.record); return;
        case common::log::Level::Warn: log::warn(target_main, noted.record); return;
        case common::log::Level::Error: log::error(target_main, noted.record); return;
        case common::log::Level::Debug:
        case common::log::Level::Trace: return;
    }
}

}  // namespace

LoopEnd run_music_player(Terminal& t) {
    for (;;) {
        draw_page(Page::MusicPlayer, t);
        t.print_line("Enter your command/s:");
        const auto line = read_typed_line(t);
        if (!line) return LoopEnd::EndOfInput;
        // The raw line is passed on, so warnings about empty or non-letter input quote it with its
        // line end.
        const MusicInput input = read_music_input(line->raw);
        if (std::holds_alternative<LeavePage>(input)) {
            t.clear_screen();
            return LoopEnd::Back;
        }
        if (const auto* refused = std::get_if<RefusedInput>(&input)) {
            log::warn(target_main, refused->warning);
            continue;  // the page again at once, below the old one
        }
        // At most one of these holds. RefreshPage matches neither and only gets the clear and the
        // pause.
        if (const auto* command = std::get_if<SendCommand>(&input)) send(*command);
        if (const auto* noted = std::get_if<NotedCommand>(&input)) note(*noted);
        redraw_after_pause(t);
    }
}

}  // namespace velloran_cli
