#include "engine_stress_plan.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>

namespace vellplayer::testing {

namespace {

// Enough songs for the commands of one run; messages are few, because each one holds the music
// ducked for a few seconds and every one asked must be heard before the run's closing checks.
constexpr std::size_t song_pool = 12;
constexpr std::size_t message_pool = 3;
constexpr double random_seconds = 5.5;
constexpr std::size_t max_steps = 60;

// Songs from 400 Hz up, messages from 2000 Hz up: far apart from each other and from the tones
// of the closing checks (2800 Hz and above).
constexpr double song_base = 400.0, song_step = 130.0;
constexpr double message_base = 2000.0, message_step = 170.0;

constexpr std::array all_commands = {
    Command::PushSong,   Command::SkipSong,  Command::PreviousSong,
    Command::Pause,      Command::Play,      Command::PlayMsg,
    Command::ClearQueue, Command::SetVolume, Command::RestartSong,
};

// How often each command comes, in the order of all_commands. Pause and play come often, so that
// they meet every other command back to back.
constexpr std::array<double, all_commands.size()> weights = {22, 10, 7, 12, 12, 5, 4, 8, 5};

const char* command_name(Command c) {
    switch (c) {
        case Command::PushSong: return "push_song";
        case Command::SkipSong: return "skip_song";
        case Command::PreviousSong: return "previous_song";
        case Command::Pause: return "pause";
        case Command::Play: return "play";
        case Command::PlayMsg: return "play_msg";
        case Command::ClearQueue: return "clear_queue";
        case Command::SetVolume: return "set_volume";
        case Command::RestartSong: return "restart_song";
    }
    return "?";
}

std::string tone_text(const Tone& t) {
    return fmt::format("{} ({:.1f} s, {:.0f} Hz)", t.title, t.seconds, t.frequency);
}

}  // namespace

double StressPlan::longest_fade() const { return std::max({fade_in, fade_out, crossfade}); }

std::string StressPlan::describe(const Step& step) const {
    switch (step.command) {
        case Command::PushSong: return fmt::format("push_song {}", tone_text(songs.at(step.item)));
        case Command::PlayMsg: return fmt::format("play_msg {}", tone_text(messages.at(step.item)));
        case Command::SetVolume: return fmt::format("set_volume {:.1f}", step.volume);
        default: return command_name(step.command);
    }
}

std::string StressPlan::header() const {
    std::string text = fmt::format(
        "seed {}: fade-in {:.1f} s, fade-out {:.1f} s, crossfade {:.1f} s\n", seed, fade_in,
        fade_out, crossfade);
    for (const Tone& t : songs) text += "  song " + tone_text(t) + "\n";
    for (const Tone& t : messages) text += "  message " + tone_text(t) + "\n";
    return text;
}

StressPlan make_stress_plan(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto tenths = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(rng) / 10.0;
    };
    StressPlan plan{seed, tenths(0, 30), tenths(0, 30), tenths(0, 30), {}, {}, {}};
    for (std::size_t k = 0; k < song_pool; ++k) {
        plan.songs.push_back({fmt::format("S{:02}", k), tenths(10, 80),
                              song_base + song_step * static_cast<double>(k)});
    }
    for (std::size_t k = 0; k < message_pool; ++k) {
        plan.messages.push_back({fmt::format("M{}", k), tenths(10, 20),
                                 message_base + message_step * static_cast<double>(k)});
    }

    std::bernoulli_distribution back_to_back(0.45);
    std::uniform_int_distribution<int> gap_ms(1, 300);
    std::size_t pushed = 0, asked = 0;
    double elapsed = 0.0;
    while (elapsed < random_seconds && plan.steps.size() < max_steps) {
        Step step{};
        step.gap = plan.steps.empty() || back_to_back(rng) ? 0.0 : gap_ms(rng) / 1000.0;
        auto w = weights;
        w[0] = pushed < song_pool ? w[0] : 0.0;
        w[5] = asked < message_pool ? w[5] : 0.0;
        // The run starts with a song, so that the first commands meet a playing engine.
        step.command =
            plan.steps.empty()
                ? Command::PushSong
                : all_commands[std::discrete_distribution<std::size_t>(w.begin(), w.end())(rng)];
        if (step.command == Command::PushSong) step.item = pushed++;
        if (step.command == Command::PlayMsg) step.item = asked++;
        if (step.command == Command::SetVolume) {
            step.volume = static_cast<float>(tenths(4, 10));
        }
        elapsed += step.gap;
        plan.steps.push_back(step);
    }
    return plan;
}

}  // namespace vellplayer::testing
