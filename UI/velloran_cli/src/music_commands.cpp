/*
 * Turns one typed Music Player line into a MusicInput value for the loop to act on, with no side
 * effects. read_music_input checks in order: an empty trimmed line, a first character that is not
 * alphabetic, a single character, then exactly two words made of a lower-case ASCII word and a
 * float. value_command picks the command by the first word. The volume, length and ramp helpers
 * turn values that are out of range into NotedCommand warnings and turn valid values into
 * SendCommand carrying the Info and failure texts.
 */
#include "music_commands.hpp"

#include <cmath>

#include <common/text.hpp>

#include "constants.hpp"
#include "input.hpp"

namespace velloran_cli {

namespace {

using common::float_text;
using common::log::Level;

// The letter is the line's only byte, and any other byte becomes a RefusedInput that quotes the
// trimmed line. Mute carries mute_volume as its value, and the other calls carry 0.
MusicInput single_letter(char letter, std::string_view trimmed) {
    switch (letter) {
        case 'e': return LeavePage{};
        case 'r': return RefreshPage{};
        case 'p':
            return SendCommand{PlayerCall::Pause, 0.0f, "Info: Audio successfully paused",
                               "Warning: Failed to pause: "};
        case 'k':
            return SendCommand{PlayerCall::Play, 0.0f, "Info: Audio successfully playing",
                               "Warning: Failed to play: "};
        case 'j':
            return SendCommand{PlayerCall::RestartSong, 0.0f,
                               "Info: Current song successfully restarted",
                               "Warning: Failed to restart current song: "};
        case 'm':
            return SendCommand{PlayerCall::Mute, mute_volume,
                               "Info: Volume successfully set to 0 % (muted)",
                               "Warning: Failed to set volume: "};
        case 'n':
            return SendCommand{PlayerCall::SkipSong, 0.0f,
                               "Info: Current song successfully skipped",
                               "Warning: Failed to skip current song: "};
        case 'b':
            return SendCommand{PlayerCall::PreviousSong, 0.0f,
                               "Info: Previous song successfully started",
                               "Warning: Failed to play previous song: "};
        case 'd':
            return SendCommand{PlayerCall::DeployMessage, 0.0f, "Info: Message deployed",
                               "Warning: Failed to deploy message: "};
        default:
            return RefusedInput{"Warning: Invalid letter entered. Your input, '" +
                                std::string(trimmed) +
                                "' is not a valid command. (e.g. only 'e', 'r', 'p', 'k', 'j', "
                                "'m', 'n', 'b' or 'd' is a valid one-command input)."};
    }
}

// Not-a-number compares false both ways, so it lies outside every range.
bool within(float v, float low, float high) { return v >= low && v <= high; }

// The value must lie within volume_min and volume_max, inclusive. The success text shows it as a
// percentage multiplied in single precision, so 0.25 is reported through float_text(25.0f)
// followed by " %".
MusicInput volume_command(PlayerCall call, float v, const char* what, const char* failure) {
    if (!within(v, volume_min, volume_max)) {
        return NotedCommand{Level::Warn, "Warning: Input value not in range. '" + float_text(v) +
                                             "' is not between 0.0..1.0"};
    }
    return SendCommand{call, v,
                       std::string("Info: ") + what + " successfully set to " +
                           float_text(v * 100.0f) + " %",
                       failure};
}

// The value must lie within length_min and length_max, inclusive. It stays in seconds here, and
// the loop converts it to a duration when it sends the call.
MusicInput length_command(PlayerCall call, float v, const char* what, const char* failure) {
    if (!within(v, length_min, length_max)) {
        return NotedCommand{Level::Warn, "Warning: Input value not in range. '" + float_text(v) +
                                             "' is not between 0.0..20.0"};
    }
    return SendCommand{call, v,
                       std::string("Info: ") + what + " duration successfully set to " +
                           float_text(v) + " Seconds",
                       failure};
}

MusicInput ramp_command(float v) {
    switch (const std::int32_t n = saturating_i32(v)) {
        case 0:
            return NotedCommand{Level::Info, "Info: Request sent to set ramp equation to Linear"};
        case 1:
            return NotedCommand{Level::Info,
                                "Info: Request sent to set ramp equation to Parabolic"};
        case 2:
            return NotedCommand{Level::Info,
                                "Info: Request sent to set ramp equation to Exponential"};
        default:
            return NotedCommand{Level::Warn, "Warning: Invalid input for ramp equation, '" +
                                                 std::to_string(n) +
                                                 "'. Please input '0', '1' or '2'."};
    }
}

// This is used both when the first word has characters other than a-z and when a lower-case word
// names no command, for example "x 1".
RefusedInput invalid_first_token(std::string_view first) {
    return {"Warning: Invalid first command entered. Your input, '" + std::string(first) +
            "' is not a letter/s. (e.g. 'v' or 'fi' is a valid input)."};
}

// Words are compared exactly, so "vv 0.5" ends as an invalid first word, and "V 0.5" is refused
// earlier as not lower case.
MusicInput value_command(std::string_view first, float v) {
    if (first == "v") {
        return volume_command(PlayerCall::SetVolume, v, "Volume",
                              "Warning: Failed to set volume: ");
    }
    if (first == "dv") {
        return volume_command(PlayerCall::SetDuckingVolume, v, "Ducking Volume",
                              "Warning: Failed to set ducking volume: ");
    }
    if (first == "fi") {
        return length_command(PlayerCall::SetFadeIn, v, "Fade-in",
                              "Warning: Failed to set fade in duration: ");
    }
    if (first == "fo") {
        return length_command(PlayerCall::SetFadeOut, v, "Fade-out",
                              "Warning: Failed to set fade out duration: ");
    }
    if (first == "c") {
        return length_command(PlayerCall::SetCrossFade, v, "Cross-fade",
                              "Warning: Failed to set cross fade duration: ");
    }
    // "r" on its own is a refresh and is handled in single_letter. Only "r" with a value reaches
    // this line, as the ramp choice.
    if (first == "r") return ramp_command(v);
    // The threshold is not range-checked and nothing is sent. Only an Info record with the value
    // is written.
    if (first == "t") {
        return NotedCommand{Level::Info,
                            "Info: Request sent to set the top and tail threshold value to " +
                                float_text(v) + " dB"};
    }
    return invalid_first_token(first);
}

}  // namespace

MusicInput read_music_input(std::string_view raw_line) {
    const std::string_view trimmed = trim(raw_line);
    // A bare line end ends up here. The warning quotes the raw line, line end included.
    if (trimmed.empty()) {
        return RefusedInput{"Warning: Invalid command entered. Your input, '" +
                            std::string(raw_line) +
                            "' is not a character (e.g. 'p' or '0.1' is a valid input)."};
    }
    // Only the first character is checked here. "0.5" is refused as not a letter, while "v0.5"
    // passes and then fails the word count below.
    if (!starts_with_alphabetic(trimmed)) {
        return RefusedInput{"Warning: Invalid command entered. Your input, '" +
                            std::string(raw_line) +
                            "' is not a letter (a-z) (e.g. 'p' is a valid input)."};
    }
    // Size counts bytes, so a lone two-byte letter such as "é" skips this branch. It splits into
    // one word and is refused with the syntax hint.
    if (trimmed.size() == 1) return single_letter(trimmed.front(), trimmed);

    const auto tokens = split_whitespace(trimmed);
    // Exactly two words are needed: "v 0.5 1" (three words) and "v0.5" (one word) are both
    // refused.
    if (tokens.size() != 2) {
        return RefusedInput{"Warning: Invalid command/s entered. You input '" +
                            std::string(trimmed) +
                            "', for more than a single letter, use syntax: 'v 0.5'"};
    }
    if (!is_lower_ascii_word(tokens[0])) return invalid_first_token(tokens[0]);
    // parse_f32 refuses "0,5" but accepts "nan" and "inf". Both fail every range check through
    // within, though "t nan" is recorded as it stands.
    const auto value = parse_f32(tokens[1]);
    if (!value) {
        return RefusedInput{"Warning: Invalid value (second command) entered. Your input, '" +
                            std::string(tokens[1]) +
                            "' is not a number. (e.g. '0.5' is a valid input)."};
    }
    return value_command(tokens[0], *value);
}

}  // namespace velloran_cli
