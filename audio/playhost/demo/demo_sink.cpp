// The demo's sound card: the paced test sink, recorded into a WAV file. Prints the ALSA
// configuration that routes "default" into it as one line "ALSA_CONFIG_PATH=…", then records in
// real time and rewrites the WAV file every second, until SIGINT or SIGTERM (one last write).
//
//   playhost_demo_sink OUT.wav

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include <test_support/paced_sink.hpp>

namespace {

void put_u32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.write(b, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

// 44.1 kHz stereo 16-bit PCM, little-endian as recorded. Written to a side file and renamed, so a
// player opening the WAV at any moment finds a whole file.
bool write_wav(const std::string& path, const test_support::Recording& recording) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const auto data_bytes = static_cast<std::uint32_t>(recording.samples.size() * 2);
        out.write("RIFF", 4);
        put_u32(out, 36 + data_bytes);
        out.write("WAVEfmt ", 8);
        put_u32(out, 16);
        put_u16(out, 1);  // PCM
        put_u16(out, test_support::sound_channels);
        put_u32(out, test_support::sound_rate);
        put_u32(out, test_support::sound_rate * test_support::sound_channels * 2);
        put_u16(out, test_support::sound_channels * 2);
        put_u16(out, 16);
        out.write("data", 4);
        put_u32(out, data_bytes);
        out.write(reinterpret_cast<const char*>(recording.samples.data()),
                  static_cast<std::streamsize>(data_bytes));
        if (!out) return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
        return 2;
    }
    const std::string wav = argv[1];

    // The signals are taken by sigtimedwait below; blocked before the sink's reader thread starts,
    // so that it never receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    test_support::PacedSink sink;
    std::printf("ALSA_CONFIG_PATH=%s\n", sink.config_path().c_str());
    std::fflush(stdout);

    const timespec every_second{1, 0};
    for (;;) {
        const int signal = sigtimedwait(&stop, nullptr, &every_second);
        if (!write_wav(wav, sink.recording())) {
            std::fprintf(stderr, "playhost_demo_sink: cannot write %s\n", wav.c_str());
            return 1;
        }
        if (signal == SIGINT || signal == SIGTERM) return 0;
    }
}
