#pragma once
// A sound card for tests. While a PacedSink lives, the process's ALSA configuration
// (ALSA_CONFIG_PATH) makes the PCM "default" a small I/O plugin of the test code that writes every
// frame into a FIFO with a blocking write, and a reader thread drains that FIFO at the real byte
// rate of 44100 Hz stereo S16 (176400 bytes/s). So a program that writes to "default" is paced as
// by real hardware, and the sink records what was played on the wall clock: where nothing came,
// the recording holds silence, so a time in the recording is a time of the test's own commands
// (seconds since the sink started, plus the FIFO's latency of at most ~93 ms).
//
// Where the program is late (a loaded machine, a sanitizer build), the FIFO runs dry while the
// program's stream runs: the card starved. The sink marks every stretch it filled with silence
// (Recording::fills), starved or idle, so a test can judge what the program wrote, in samples,
// apart from when the machine let it write (Recording::written).
//
// One sink per process at a time (ALSA_CONFIG_PATH is process-wide). Create it before anything
// opens the device, and destroy it after the device is closed.
//
// The sink is as strict as a kernel PCM: prepare on a running stream fails with EBUSY, and a
// test can force an underrun (force_underrun).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/sound_analysis.hpp"
#include "test_support/temp_dir.hpp"

namespace test_support {

// Whether this build keeps the card's pace on a busy two-core machine. A sanitizer build does
// not: the card starves for tenths of a second at a time, and commands take effect late. Its
// tests judge what the program wrote (lengths in samples, levels of what was written, orders);
// judgements of the wall clock (a command's delay, a level at a moment of the command timeline,
// a thread's CPU time) are for the plain build.
#ifdef VELLORAN_SANITIZED_BUILD
inline constexpr bool build_keeps_real_time = false;
#else
inline constexpr bool build_keeps_real_time = true;
#endif

// Sets ALSA_CONFIG_PATH while it lives and restores the previous value after.
class ScopedAlsaConfig {
public:
    // Writes `config_text` into a file of its own folder and points ALSA_CONFIG_PATH at it.
    explicit ScopedAlsaConfig(const std::string& config_text);
    ScopedAlsaConfig(const ScopedAlsaConfig&) = delete;
    ScopedAlsaConfig& operator=(const ScopedAlsaConfig&) = delete;
    ~ScopedAlsaConfig();

    // A configuration without a PCM "default": opening "default" fails.
    static std::unique_ptr<ScopedAlsaConfig> missing_default();
    // "default" is ALSA's null plugin: every write returns at once and the sound is discarded
    // (for benchmarks; nothing is paced).
    static std::unique_ptr<ScopedAlsaConfig> null_sink();

    const std::filesystem::path& path() const { return path_; }

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

class PacedSink {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        // The card takes one open at a time, like a kernel PCM's substream: a non-blocking open
        // of a held card fails with EBUSY, a blocking open waits until it is released.
        bool exclusive = false;
    };

    PacedSink() : PacedSink(Options{}) {}
    explicit PacedSink(Options options);
    PacedSink(const PacedSink&) = delete;
    PacedSink& operator=(const PacedSink&) = delete;
    ~PacedSink();

    // The instant that sample 0 of the recording stands for.
    Clock::time_point start() const { return start_; }
    // Seconds since start(): a test's command time on the recording's time scale.
    double seconds_since_start() const;

    // A copy of everything recorded so far (the reader goes on recording).
    Recording recording() const;
    // Frames that really came through the FIFO (not the silence put in where nothing came).
    std::size_t frames_received() const;
    // Frames the reader has taken out of the FIFO, counted as each read returns: ahead of
    // frames_received() while a late reader still reads what is due (it records it all at once),
    // behind the truth by at most the one read that has returned and is not yet counted.
    std::size_t frames_taken() const;
    // Those frames' samples, one after the other, without the filled-in silence: exactly what
    // the program wrote to the device.
    std::vector<std::int16_t> received_samples() const;
    // Waits up to `timeout` until at least `frames` frames came through the FIFO.
    bool wait_for_frames_received(
        std::size_t frames, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the recording covers `seconds` of time since start().
    void wait_until_recorded(double seconds) const;

    // Makes the running stream underrun once: its next pointer query reports EPIPE, so the
    // stream goes to XRUN and the next write fails with EPIPE.
    void force_underrun() const;
    // Waits up to `timeout` until the forced underrun has happened.
    bool wait_for_underrun(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    const std::filesystem::path& config_path() const { return config_->path(); }
    // The FIFO that the plugin writes into; while the device is open, the process holds a second
    // descriptor of it.
    const std::filesystem::path& fifo_path() const { return fifo_path_; }

private:
    struct Reader;

    TempDir fifo_dir_;
    std::filesystem::path fifo_path_;
    std::filesystem::path underrun_trigger_;
    std::unique_ptr<ScopedAlsaConfig> config_;
    Clock::time_point start_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace test_support
