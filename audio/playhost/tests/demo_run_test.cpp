// The README's demo run, as a new user starts it: scripts/run-demo.sh --sink --for N (as root: a
// private bus, playhost in a mount namespace, sound recorded through the paced sink). Every demo
// song must be heard in the recording, each through its whole length.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <common/process.hpp>
#include <test_support/sound_analysis.hpp>

namespace {

// The demo's three songs: 10 s tones at half of full scale, played with the default 6 s fades.
constexpr double demo_tones[] = {440.0, 554.0, 659.0};
constexpr double half_scale = 16384.0;
constexpr double window = 0.25;
// Long enough for the three songs one after another with their crossfades, with room to spare.
constexpr int demo_seconds = 30;

// The text after `prefix` on the first output line that starts with it.
std::string line_after(const std::string& output, const std::string& prefix) {
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, prefix.size(), prefix) == 0) {
            return output.substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 1;
    }
    return {};
}

// The samples of the demo sink's WAV file (44.1 kHz stereo 16-bit, one data chunk).
test_support::Recording read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test_support::Recording recording;
    const std::size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size()) return recording;
    const std::size_t begin = data + 8;
    recording.samples.resize((bytes.size() - begin) / 2);
    std::memcpy(recording.samples.data(), bytes.data() + begin, recording.samples.size() * 2);
    return recording;
}

TEST(DemoRun, EverySongOfTheDemoIsHeard) {
    const std::string script =
        (std::filesystem::path(VELLORAN_SOURCE_DIR) / "scripts" / "run-demo.sh").string();
    auto run = common::run_process({"env", "VELLORAN_BUILD_DIR=" VELLORAN_BUILD_DIR, script,
                                    "--sink", "--for", std::to_string(demo_seconds)});
    ASSERT_TRUE(run.has_value());
    const std::string& out = run->stdout_bytes;
    const std::filesystem::path work = line_after(out, "run-demo: demo files and log are in ");
    ASSERT_TRUE(WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0)
        << out.substr(out.size() > 4000 ? out.size() - 4000 : 0) << run->stderr_bytes;
    const std::filesystem::path wav = line_after(out, "run-demo: the recording is ");
    ASSERT_FALSE(wav.empty()) << run->stderr_bytes;
    const test_support::Recording recording = read_wav(wav);
    ASSERT_GT(recording.seconds(), demo_seconds - 5.0);

    for (const double tone : demo_tones) {
        SCOPED_TRACE(tone);
        double loudest = 0.0;
        double heard_for = 0.0;
        for (double at = 0.0; at + window <= recording.seconds(); at += window) {
            const double level = test_support::tone_amplitude(recording.between(at, at + window),
                                                              tone);
            loudest = std::max(loudest, level);
            if (level > half_scale / 20.0) heard_for += window;
        }
        // Played through: above a twentieth of its level for most of its 10 s (the fades take the
        // first and last moments), and loud in between.
        EXPECT_GT(loudest, 0.5 * half_scale);
        EXPECT_GT(heard_for, 8.0);
        EXPECT_LT(heard_for, 11.0);
    }
    if (!work.empty() && work.string().starts_with("/tmp/velloran-demo.")) {
        std::filesystem::remove_all(work);
    }
}

}  // namespace
