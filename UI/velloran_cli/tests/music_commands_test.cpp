/*
 * Table-driven checks of read_music_input, which turns one typed line of the Music Player page
 * into one outcome. The outcome is one of: a refusal carrying the warning to show, a player call
 * to send with its success text and failure prefix, a command that is only noted with a level and
 * record, leaving the page, or refreshing it. The rows show the order of the checks and the exact
 * texts the page logs for each case, down to how numbers are reformatted.
 */
#include "music_commands.hpp"

#include <gtest/gtest.h>

namespace velloran_cli {
namespace {

using common::log::Level;

// An upper-case first token is refused even though 'v' is a command, because command letters are
// matched case by case.
const std::string first_token_warning_v =
    "Warning: Invalid first command entered. Your input, 'V' is not a letter/s. (e.g. 'v' or 'fi' "
    "is a valid input).";

TEST(MusicInput, RefusesBeforeACommandIsChosen) {
    struct Row {
        const char* line;
        std::string warning;
    };
    // The checks run in this order. A blank line and a line whose first character is not a letter
    // echo the raw line, newline included. A single unknown letter, a single token longer than one
    // letter, or more than two tokens come next. A first token that is not a known command is
    // checked after that, and a second token that is not a number comes last. The later warnings
    // echo the trimmed token rather than the raw line.
    const Row rows[] = {
        {"\n",
         "Warning: Invalid command entered. Your input, '\n' is not a character (e.g. 'p' or "
         "'0.1' is a valid input)."},
        {"  \n",
         "Warning: Invalid command entered. Your input, '  \n' is not a character (e.g. "
         "'p' or '0.1' is a valid input)."},
        {"5 v\n",
         "Warning: Invalid command entered. Your input, '5 v\n' is not a letter (a-z) "
         "(e.g. 'p' is a valid input)."},
        {"-v 1\n",
         "Warning: Invalid command entered. Your input, '-v 1\n' is not a letter (a-z) "
         "(e.g. 'p' is a valid input)."},
        // ARABIC-INDIC DIGIT THREE: a digit, not a letter, in any script.
        {"\u0663 v\n",
         "Warning: Invalid command entered. Your input, '\u0663 v\n' is not a letter "
         "(a-z) (e.g. 'p' is a valid input)."},
        {"x\n",
         "Warning: Invalid letter entered. Your input, 'x' is not a valid command. (e.g. "
         "only 'e', 'r', 'p', 'k', 'j', 'm', 'n', 'b' or 'd' is a valid one-command input)."},
        {" B \n",
         "Warning: Invalid letter entered. Your input, 'B' is not a valid command. (e.g. "
         "only 'e', 'r', 'p', 'k', 'j', 'm', 'n', 'b' or 'd' is a valid one-command "
         "input)."},
        {"vv\n",
         "Warning: Invalid command/s entered. You input 'vv', for more than a single "
         "letter, use syntax: 'v 0.5'"},
        {"v 0.5 1\n",
         "Warning: Invalid command/s entered. You input 'v 0.5 1', for more than a "
         "single letter, use syntax: 'v 0.5'"},
        {"V 0.5\n", first_token_warning_v},
        {"v2 0.5\n",
         "Warning: Invalid first command entered. Your input, 'v2' is not a letter/s. "
         "(e.g. 'v' or 'fi' is a valid input)."},
        {"v 0,5\n",
         "Warning: Invalid value (second command) entered. Your input, '0,5' is not a "
         "number. (e.g. '0.5' is a valid input)."},
        {"zz 1\n",
         "Warning: Invalid first command entered. Your input, 'zz' is not a letter/s. "
         "(e.g. 'v' or 'fi' is a valid input)."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const MusicInput input = read_music_input(r.line);
        ASSERT_TRUE(std::holds_alternative<RefusedInput>(input));
        EXPECT_EQ(std::get<RefusedInput>(input).warning, r.warning);
    }
}

TEST(MusicInput, ChoosesPlayerCalls) {
    struct Row {
        const char* line;
        PlayerCall call;
        float value;
        std::string info;
        std::string failure_prefix;
    };
    // A missing trailing newline ("k") is accepted. Volumes are shown times 100 in shortest form
    // (0.333 gives 33.3 %, 0.5 gives 50 %), and durations are shown as typed. Mute is a volume
    // call with no value typed.
    const Row rows[] = {
        {"p\n", PlayerCall::Pause, 0, "Info: Audio successfully paused",
         "Warning: Failed to pause: "},
        {"k", PlayerCall::Play, 0, "Info: Audio successfully playing", "Warning: Failed to play: "},
        {"j\n", PlayerCall::RestartSong, 0, "Info: Current song successfully restarted",
         "Warning: Failed to restart current song: "},
        {"m\n", PlayerCall::Mute, 0, "Info: Volume successfully set to 0 % (muted)",
         "Warning: Failed to set volume: "},
        {" n \n", PlayerCall::SkipSong, 0, "Info: Current song successfully skipped",
         "Warning: Failed to skip current song: "},
        {"b\n", PlayerCall::PreviousSong, 0, "Info: Previous song successfully started",
         "Warning: Failed to play previous song: "},
        {"d\n", PlayerCall::DeployMessage, 0, "Info: Message deployed",
         "Warning: Failed to deploy message: "},
        {"v 0.5\n", PlayerCall::SetVolume, 0.5f, "Info: Volume successfully set to 50 %",
         "Warning: Failed to set volume: "},
        {"v 0.333\n", PlayerCall::SetVolume, 0.333f, "Info: Volume successfully set to 33.3 %",
         "Warning: Failed to set volume: "},
        {"v 1\n", PlayerCall::SetVolume, 1.0f, "Info: Volume successfully set to 100 %",
         "Warning: Failed to set volume: "},
        {"v -0\n", PlayerCall::SetVolume, -0.0f, "Info: Volume successfully set to -0 %",
         "Warning: Failed to set volume: "},
        {"dv 0.2\n", PlayerCall::SetDuckingVolume, 0.2f,
         "Info: Ducking Volume successfully set to 20 %",
         "Warning: Failed to set ducking volume: "},
        {"fi 2.5\n", PlayerCall::SetFadeIn, 2.5f,
         "Info: Fade-in duration successfully set to 2.5 Seconds",
         "Warning: Failed to set fade in duration: "},
        {"fo 20\n", PlayerCall::SetFadeOut, 20.0f,
         "Info: Fade-out duration successfully set to 20 Seconds",
         "Warning: Failed to set fade out duration: "},
        {"c 0\n", PlayerCall::SetCrossFade, 0.0f,
         "Info: Cross-fade duration successfully set to 0 Seconds",
         "Warning: Failed to set cross fade duration: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const MusicInput input = read_music_input(r.line);
        ASSERT_TRUE(std::holds_alternative<SendCommand>(input));
        const auto& command = std::get<SendCommand>(input);
        EXPECT_EQ(command.call, r.call);
        EXPECT_EQ(command.info, r.info);
        EXPECT_EQ(command.failure_prefix, r.failure_prefix);
        // This relies on the enum order: the calls that carry a value are declared from SetVolume
        // onwards, so only those have their value checked.
        if (r.call >= PlayerCall::SetVolume) {
            EXPECT_EQ(command.value, r.value);
            // -0.0f equals 0.0f, so signbit is what shows that "v -0" keeps its sign.
            EXPECT_EQ(std::signbit(command.value), std::signbit(r.value));
        }
    }
}

TEST(MusicInput, NotesWhatIsNotSent) {
    struct Row {
        const char* line;
        Level level;
        std::string record;
    };
    // Volume-type values must lie in 0..1 and durations in 0..20. NaN and infinity are out of
    // range, and the echoed value is reformatted (1.50 becomes 1.5, nan becomes NaN). The ramp
    // value is cut to a whole number, so 1.9 gives 1 (Parabolic) and -0.5 or nan gives 0 (Linear).
    // 1e20 clamps to 2147483647, which is then refused. The threshold 't' accepts any number and
    // only notes it.
    const Row rows[] = {
        {"v 1.5\n", Level::Warn,
         "Warning: Input value not in range. '1.5' is not between 0.0..1.0"},
        {"v 1.50\n", Level::Warn,
         "Warning: Input value not in range. '1.5' is not between 0.0..1.0"},
        {"v -0.1\n", Level::Warn,
         "Warning: Input value not in range. '-0.1' is not between 0.0..1.0"},
        {"v nan\n", Level::Warn,
         "Warning: Input value not in range. 'NaN' is not between 0.0..1.0"},
        {"dv inf\n", Level::Warn,
         "Warning: Input value not in range. 'inf' is not between 0.0..1.0"},
        {"fi 20.5\n", Level::Warn,
         "Warning: Input value not in range. '20.5' is not between 0.0..20.0"},
        {"c -1\n", Level::Warn, "Warning: Input value not in range. '-1' is not between 0.0..20.0"},
        {"fo NaN\n", Level::Warn,
         "Warning: Input value not in range. 'NaN' is not between 0.0..20.0"},
        {"r 0\n", Level::Info, "Info: Request sent to set ramp equation to Linear"},
        {"r 1.9\n", Level::Info, "Info: Request sent to set ramp equation to Parabolic"},
        {"r 2\n", Level::Info, "Info: Request sent to set ramp equation to Exponential"},
        {"r -0.5\n", Level::Info, "Info: Request sent to set ramp equation to Linear"},
        {"r nan\n", Level::Info, "Info: Request sent to set ramp equation to Linear"},
        {"r 7\n", Level::Warn,
         "Warning: Invalid input for ramp equation, '7'. Please input '0', '1' or '2'."},
        {"r 1e20\n", Level::Warn,
         "Warning: Invalid input for ramp equation, '2147483647'. Please input '0', '1' or '2'."},
        {"t 5\n", Level::Info,
         "Info: Request sent to set the top and tail threshold value to 5 dB"},
        {"t -0.1\n", Level::Info,
         "Info: Request sent to set the top and tail threshold value to -0.1 dB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const MusicInput input = read_music_input(r.line);
        ASSERT_TRUE(std::holds_alternative<NotedCommand>(input));
        EXPECT_EQ(std::get<NotedCommand>(input).level, r.level);
        EXPECT_EQ(std::get<NotedCommand>(input).record, r.record);
    }
}

TEST(MusicInput, LeavesAndRefreshes) {
    // Leading white space is trimmed before 'e' is read.
    EXPECT_TRUE(std::holds_alternative<LeavePage>(read_music_input(" e\n")));
    // A bare 'r' refreshes the page, while 'r' followed by a value is the ramp command.
    EXPECT_TRUE(std::holds_alternative<RefreshPage>(read_music_input("r\n")));
}

}  // namespace
}  // namespace velloran_cli
