#include "test_support/paced_sink.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef VELLORAN_ALSA_SINK_PLUGIN
#error "VELLORAN_ALSA_SINK_PLUGIN must name the sink plugin's shared object"
#endif

namespace test_support {

namespace {

constexpr const char* config_variable = "ALSA_CONFIG_PATH";
constexpr std::size_t frame_bytes = sound_channels * sizeof(std::int16_t);
// A small pipe keeps the latency between a write and its place in the recording low (~93 ms).
constexpr int fifo_bytes = 16384;
constexpr auto reader_tick = std::chrono::milliseconds(5);

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ScopedAlsaConfig::ScopedAlsaConfig(const std::string& config_text) : path_(dir_ / "asound.conf") {
    write_file(path_, config_text);
    if (const char* old = std::getenv(config_variable)) previous_ = old;
    ::setenv(config_variable, path_.c_str(), 1);
}

ScopedAlsaConfig::~ScopedAlsaConfig() {
    if (previous_) {
        ::setenv(config_variable, previous_->c_str(), 1);
    } else {
        ::unsetenv(config_variable);
    }
}

std::unique_ptr<ScopedAlsaConfig> ScopedAlsaConfig::missing_default() {
    return std::make_unique<ScopedAlsaConfig>("pcm.null { type null }\n");
}

std::unique_ptr<ScopedAlsaConfig> ScopedAlsaConfig::null_sink() {
    return std::make_unique<ScopedAlsaConfig>(
        "pcm.null { type null }\n"
        "pcm.!default { type null }\n");
}

// Drains the FIFO on the wall clock: at every tick it takes what the elapsed time allows, and
// fills in silence when the FIFO holds less than that.
struct PacedSink::Reader {
    int fd = -1;
    Clock::time_point start;
    mutable std::mutex m;
    mutable std::condition_variable changed;
    std::vector<std::int16_t> samples;   // guarded by m
    std::vector<std::int16_t> received;  // guarded by m
    std::vector<Fill> fills;             // guarded by m
    std::filesystem::path running_flag;
    std::size_t received_frames = 0;  // guarded by m
    bool stop = false;                // guarded by m
    std::atomic<std::size_t> taken_bytes = 0;
    std::thread thread;

    void run() {
        std::vector<unsigned char> buffer;
        std::vector<unsigned char> carry;  // a partial frame left over from the last read
        std::size_t recorded_frames = 0;
        auto tick = start;
        for (;;) {
            tick += reader_tick;
            {
                std::unique_lock lk(m);
                if (changed.wait_until(lk, tick, [&] { return stop; })) return;
            }
            const auto elapsed = Clock::now() - start;
            const auto due = static_cast<std::size_t>(
                std::chrono::duration<double>(elapsed).count() * sound_rate);
            if (due <= recorded_frames) continue;
            const std::size_t want_frames = due - recorded_frames;

            buffer.assign(carry.begin(), carry.end());
            const std::size_t want_bytes = want_frames * frame_bytes;
            const std::size_t carried = buffer.size();
            std::size_t have = carried;
            buffer.resize(want_bytes);
            while (have < want_bytes) {
                const ssize_t n = ::read(fd, buffer.data() + have, want_bytes - have);
                if (n <= 0) break;  // EAGAIN: the FIFO is empty for now
                have += static_cast<std::size_t>(n);
                taken_bytes += static_cast<std::size_t>(n);
            }
            const std::size_t whole = have / frame_bytes * frame_bytes;
            carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                         buffer.begin() + static_cast<std::ptrdiff_t>(have));
            const std::size_t got_frames = whole / frame_bytes;
            // A short read that still took a whole FIFO's worth is this thread's own lateness (a
            // busy machine held it past the FIFO's length), not the writer's: the writer was
            // waiting for room all along. A card would have played on, so the shortfall is not
            // silence; it is read at the next ticks, faster than real time until caught up.
            const bool reader_was_late = have - carried >= static_cast<std::size_t>(fifo_bytes);
            const std::size_t recorded_now = reader_was_late ? got_frames : want_frames;
            // The silence put in is a starved card while the program's stream runs (it was late),
            // an idle one while no stream runs.
            const bool starved = recorded_now > got_frames && std::filesystem::exists(running_flag);
            {
                std::lock_guard lk(m);
                if (recorded_now > got_frames) {
                    const Fill fill{recorded_frames + got_frames, recorded_now - got_frames,
                                    starved};
                    if (!fills.empty() && fills.back().starved == starved &&
                        fills.back().at + fills.back().frames == fill.at) {
                        fills.back().frames += fill.frames;
                    } else {
                        fills.push_back(fill);
                    }
                }
                const std::size_t old = samples.size();
                samples.resize(old + recorded_now * sound_channels, 0);
                if (whole > 0) {
                    std::memcpy(samples.data() + old, buffer.data(), whole);
                    const std::size_t old_received = received.size();
                    received.resize(old_received + got_frames * sound_channels);
                    std::memcpy(received.data() + old_received, buffer.data(), whole);
                }
                received_frames += got_frames;
            }
            recorded_frames += recorded_now;
            changed.notify_all();
        }
    }
};

PacedSink::PacedSink(Options options) : reader_(std::make_unique<Reader>()) {
    // A writer whose reader is gone would be killed by SIGPIPE; let it see EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    fifo_path_ = fifo_dir_ / "sink.fifo";
    const auto& fifo = fifo_path_;
    if (::mkfifo(fifo.c_str(), 0600) != 0) fail("mkfifo " + fifo.string());
    // Read and write access: opening does not wait for a writer, and the reader never sees an
    // end of file when the device is closed and opened again.
    reader_->fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (reader_->fd < 0) fail("open " + fifo.string());
    if (::fcntl(reader_->fd, F_SETPIPE_SZ, fifo_bytes) < 0) fail("F_SETPIPE_SZ");

    underrun_trigger_ = fifo_dir_ / "underrun";
    reader_->running_flag = fifo_dir_ / "running";
    std::string device = "type velloransink fifo \"" + fifo.string() + "\" underrun_trigger \"" +
                         underrun_trigger_.string() + "\" running_flag \"" +
                         reader_->running_flag.string() + "\"";
    if (options.exclusive) device += " lock \"" + (fifo_dir_ / "card.lock").string() + "\"";
    config_ = std::make_unique<ScopedAlsaConfig>(
        "pcm_type.velloransink { lib \"" VELLORAN_ALSA_SINK_PLUGIN
        "\" }\n"
        "pcm.!default { " +
        device +
        " }\n"
        "pcm.null { type null }\n");

    start_ = Clock::now();
    reader_->start = start_;
    reader_->thread = std::thread([r = reader_.get()] { r->run(); });
}

PacedSink::~PacedSink() {
    {
        std::lock_guard lk(reader_->m);
        reader_->stop = true;
    }
    reader_->changed.notify_all();
    reader_->thread.join();
    ::close(reader_->fd);
}

double PacedSink::seconds_since_start() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

Recording PacedSink::recording() const {
    std::lock_guard lk(reader_->m);
    return Recording{reader_->samples, reader_->fills};
}

std::vector<std::int16_t> PacedSink::received_samples() const {
    std::lock_guard lk(reader_->m);
    return reader_->received;
}

std::size_t PacedSink::frames_received() const {
    std::lock_guard lk(reader_->m);
    return reader_->received_frames;
}

std::size_t PacedSink::frames_taken() const { return reader_->taken_bytes / frame_bytes; }

bool PacedSink::wait_for_frames_received(std::size_t frames,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lk(reader_->m);
    return reader_->changed.wait_for(lk, timeout,
                                     [&] { return reader_->received_frames >= frames; });
}

void PacedSink::wait_until_recorded(double seconds) const {
    const auto frames = static_cast<std::size_t>(seconds * sound_rate);
    std::unique_lock lk(reader_->m);
    reader_->changed.wait(lk, [&] { return reader_->samples.size() / sound_channels >= frames; });
}

void PacedSink::force_underrun() const { write_file(underrun_trigger_, ""); }

bool PacedSink::wait_for_underrun(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (std::filesystem::exists(underrun_trigger_)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test_support
