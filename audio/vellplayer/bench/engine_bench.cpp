// CPU time of the whole engine per second of sound it writes (three songs with 6 s crossfades into
// the paced sink), against a floor measured in the same run: one thread that decodes the same
// files with libmpg123 and writes each frame to a paced sink of its own. The sink's reader thread
// is the test harness and is counted in neither; the sink plugin's work inside the device write is
// counted in both.

#include <benchmark/benchmark.h>

#include <alsa/asoundlib.h>
#include <mpg123.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <test_support/capture_logger.hpp>
#include <test_support/mp3_fixtures.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/temp_dir.hpp>

#include "vellplayer/media/builder.hpp"
#include "vellplayer/player.hpp"

namespace {

using namespace std::chrono_literals;

constexpr double song_seconds =
    13.0;  // longer than fade-in plus fade-out, so two songs at most overlap
const double frequencies[] = {440.0, 660.0, 880.0};

struct Songs {
    test_support::TempDir dir;
    std::vector<std::filesystem::path> paths;
};

void make_songs(Songs& s) {
    for (std::size_t i = 0; i < 3; ++i) {
        test_support::ToneMp3 tone;
        tone.seconds = song_seconds;
        tone.frequency = frequencies[i];
        tone.title = "Song " + std::to_string(i);
        s.paths.push_back(s.dir / ("song" + std::to_string(i) + ".mp3"));
        test_support::make_tone_mp3(s.paths.back(), tone);
    }
}

const Songs& songs() {
    static Songs made;
    if (made.paths.empty()) make_songs(made);
    return made;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the engine's threads, from the scheduler's nanosecond account of each thread.
double engine_threads_cpu_seconds() {
    double total = 0.0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "controller" && name != "queue_handler" && name != "alsa_writer" &&
            !name.starts_with("decoder")) {
            continue;
        }
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t run_ns = 0;
        schedstat >> run_ns;
        total += static_cast<double>(run_ns) * 1e-9;
    }
    return total;
}

struct PcmClose {
    void operator()(snd_pcm_t* pcm) const noexcept { snd_pcm_close(pcm); }
};
struct Mpg123Delete {
    void operator()(mpg123_handle* h) const noexcept { mpg123_delete(h); }
};

std::unique_ptr<snd_pcm_t, PcmClose> open_default_pcm() {
    snd_pcm_t* raw = nullptr;
    if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        throw std::runtime_error("cannot open the sink");
    }
    std::unique_ptr<snd_pcm_t, PcmClose> pcm(raw);
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    snd_pcm_hw_params_any(pcm.get(), params);
    snd_pcm_hw_params_set_access(pcm.get(), params, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm.get(), params, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(pcm.get(), params, 2);
    snd_pcm_hw_params_set_rate(pcm.get(), params, 44100, 0);
    if (snd_pcm_hw_params(pcm.get(), params) < 0)
        throw std::runtime_error("cannot set the sink up");
    return pcm;
}

// The floor: decode every frame of the three files and write it to the device, on this thread.
// Gives the thread's CPU time and the seconds of sound written.
std::pair<double, double> run_floor() {
    test_support::PacedSink sink;
    auto pcm = open_default_pcm();
    const double cpu_start = thread_cpu_seconds();
    std::uint64_t frames = 0;
    for (const auto& path : songs().paths) {
        std::unique_ptr<mpg123_handle, Mpg123Delete> mh(mpg123_new(nullptr, nullptr));
        mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        if (mpg123_open(mh.get(), path.c_str()) != MPG123_OK)
            throw std::runtime_error("cannot open mp3");
        for (;;) {
            off_t num = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int rc = mpg123_decode_frame(mh.get(), &num, &audio, &bytes);
            if (rc == MPG123_DONE) break;
            if (rc == MPG123_NEW_FORMAT || bytes == 0) continue;
            if (rc != MPG123_OK) throw std::runtime_error("cannot decode");
            const auto count = static_cast<snd_pcm_uframes_t>(bytes / 4);
            if (snd_pcm_writei(pcm.get(), audio, count) < 0)
                throw std::runtime_error("cannot write");
            frames += count;
        }
    }
    snd_pcm_drain(pcm.get());
    const double cpu = thread_cpu_seconds() - cpu_start;
    pcm.reset();
    return {cpu, static_cast<double>(frames) / 44100.0};
}

// The engine: three songs pushed with 6 s fades and crossfades, played until the writer sleeps.
std::pair<double, double> run_engine() {
    auto log = test_support::CaptureLogger::install();
    test_support::PacedSink sink;
    std::vector<vellplayer::media::MediaCore> items;
    for (const auto& path : songs().paths) {
        auto item = vellplayer::media::MediaCore::builder(path.string()).build();
        if (!item) throw std::runtime_error("cannot build " + path.string());
        items.push_back(std::move(*item));
    }
    double cpu = 0.0;
    {
        auto player = vellplayer::VellPlayer::create();
        if (!player) throw std::runtime_error("engine did not start");
        for (auto& item : items) (void)player->push_song(std::move(item));
        if (!log->wait_for("Setting writer to asleep after drain", 120s)) {
            throw std::runtime_error("engine did not fall asleep");
        }
        cpu = engine_threads_cpu_seconds();
    }
    const double seconds = static_cast<double>(sink.frames_received()) / 44100.0;
    // Let the engine's threads end before the sink goes away (several empty scans in a row: a
    // scan can miss a thread while others exit).
    for (int i = 0, empty = 0; i < 2000 && empty < 3; ++i) {
        empty = engine_threads_cpu_seconds() > 0.0 ? 0 : empty + 1;
        std::this_thread::sleep_for(5ms);
    }
    return {cpu, seconds};
}

void BM_EngineAgainstFloor(benchmark::State& state) {
    double ratio = 0.0;
    for (auto _ : state) {
        const auto [floor_cpu, floor_audio] = run_floor();
        const auto [engine_cpu, engine_audio] = run_engine();
        const double floor_per_s = floor_cpu / floor_audio;
        const double engine_per_s = engine_cpu / engine_audio;
        ratio = engine_per_s / floor_per_s;
        state.SetIterationTime(engine_cpu);
        state.counters["floor_cpu_ms_per_audio_s"] = floor_per_s * 1e3;
        state.counters["engine_cpu_ms_per_audio_s"] = engine_per_s * 1e3;
        state.counters["floor_audio_s"] = floor_audio;
        state.counters["engine_audio_s"] = engine_audio;
        state.counters["engine_cpu_over_floor_cpu"] = engine_cpu / floor_cpu;
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_EngineAgainstFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
