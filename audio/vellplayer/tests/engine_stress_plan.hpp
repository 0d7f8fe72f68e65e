#pragma once
// A seeded random plan for the engine's stress test: fade lengths, tone songs and messages, and a
// timed sequence of commands. The same seed gives the same plan, so a failing run can be replayed
// and shrunk by hand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellplayer::testing {

// A song or message of one sine tone; every tone of a plan has its own frequency, a multiple of
// 10 Hz (whole cycles in each 0.1 s window of the analysis), so the recording tells them apart.
struct Tone {
    std::string title;
    double seconds;
    double frequency;
};

enum class Command {
    PushSong,
    SkipSong,
    PreviousSong,
    Pause,
    Play,
    PlayMsg,
    ClearQueue,
    SetVolume,
    RestartSong,
};

struct Step {
    double gap;  // seconds to wait before the command (0: back to back)
    Command command;
    std::size_t item = 0;  // PushSong: index into the songs, PlayMsg: into the messages
    float volume = 1.0f;   // SetVolume
};

struct StressPlan {
    std::uint32_t seed;
    double fade_in, fade_out, crossfade;  // seconds, set before the first command
    std::vector<Tone> songs;              // each pushed at most once
    std::vector<Tone> messages;           // each asked at most once
    std::vector<Step> steps;

    double longest_fade() const;
    // "push_song S03 (4.2 s, 790 Hz)", "set_volume 0.7", "skip_song"
    std::string describe(const Step& step) const;
    // The settings and the tones, one per line.
    std::string header() const;
};

// About five and a half seconds of commands, many of them back to back.
StressPlan make_stress_plan(std::uint32_t seed);

}  // namespace vellplayer::testing
