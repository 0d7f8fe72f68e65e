// What the item layer costs on top of libmpg123: playing a 30 s file block by block against a
// plain libmpg123 decode loop, and building items from a folder of 1000 small tagged files
// against libmpg123 alone doing the same work (length from the LAME tag, else a scan; the ID3v2
// title; one decoded frame). Each pair runs in the same process on the same files; the ratios
// are printed at the end. Apart from the pairs: how long the builder takes to refuse a large file
// that holds no MP3 frame at all, or only sparse frames among junk.

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <test_support/mp3_fixtures.hpp>
#include <test_support/temp_dir.hpp>

#include "vellplayer/media/builder.hpp"

namespace {

namespace fs = std::filesystem;
using vellplayer::media::MediaCore;

constexpr int folder_size = 1000;

struct Files {
    test_support::TempDir dir;
    fs::path long_song;
    std::vector<std::string> folder;
    fs::path zeros;   // 50 MB of zero bytes
    fs::path random;  // 10 MB of pseudo-random bytes
    fs::path sparse;  // 30 MB of pseudo-random bytes with two MPEG frames after every 100 KiB

    Files() {
        zeros = dir / "zeros.mp3";
        test_support::write_file(zeros, "");
        fs::resize_file(zeros, 50'000'000);
        random = dir / "random.mp3";
        std::string bytes(10'000'000, '\0');
        std::uint32_t x = 1;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        test_support::write_file(random, bytes);

        sparse = dir / "sparse.mp3";
        test_support::write_sparse_frames(sparse, 30'000'000);

        long_song = dir / "long.mp3";
        test_support::make_tone_mp3(long_song, {.seconds = 30, .title = "Long", .artist = "Bench"});
        // A few different small songs, copied under distinct names.
        std::vector<fs::path> sources;
        for (int i = 0; i < 4; ++i) {
            const fs::path source = dir / ("source" + std::to_string(i) + ".mp3");
            test_support::make_tone_mp3(source, {.seconds = 2.0 + 0.5 * i,
                                                 .frequency = 330.0 + 110.0 * i,
                                                 .title = "Song " + std::to_string(i),
                                                 .artist = "Artist " + std::to_string(i),
                                                 .vbr = i % 2 == 1});
            sources.push_back(source);
        }
        fs::create_directory(dir / "folder");
        for (int i = 0; i < folder_size; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song-%04d.mp3", i);
            const fs::path path = dir / "folder" / name;
            fs::copy_file(sources[static_cast<std::size_t>(i) % sources.size()], path);
            folder.push_back(path.string());
        }
    }
};

Files& files() {
    static Files f;
    return f;
}

struct HandleDelete {
    void operator()(mpg123_handle* h) const noexcept { mpg123_delete(h); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDelete>;

// The same output format and whole frames as the items use, so both sides decode alike.
Handle plain_handle() {
    Handle mh(mpg123_new(nullptr, nullptr));
    if (!mh) throw std::runtime_error("mpg123_new");
    mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
    mpg123_param(mh.get(), MPG123_FORCE_RATE, 44100, 0);
    mpg123_format_none(mh.get());
    mpg123_format(mh.get(), 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    return mh;
}

void ItemBlocks(benchmark::State& state) {
    auto item = MediaCore::builder(files().long_song.string()).build();
    if (!item) {
        state.SkipWithError(item.error().message().c_str());
        return;
    }
    std::int64_t blocks = 0;
    for (auto _ : state) {
        item->media->reset_decoder();
        while (auto block = item->media->get_next_frame()) {
            benchmark::DoNotOptimize(block->data());
            ++blocks;
        }
    }
    state.counters["blocks"] = benchmark::Counter(static_cast<double>(blocks),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(ItemBlocks)->Unit(benchmark::kMillisecond);

void PlainDecodeLoop(benchmark::State& state) {
    const std::string path = files().long_song.string();
    std::int64_t frames = 0;
    for (auto _ : state) {
        Handle mh = plain_handle();
        if (mpg123_open(mh.get(), path.c_str()) != MPG123_OK)
            throw std::runtime_error("mpg123_open");
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int r = mpg123_decode_frame(mh.get(), &number, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) continue;
            if (r != MPG123_OK) break;
            benchmark::DoNotOptimize(audio);
            ++frames;
        }
    }
    state.counters["blocks"] = benchmark::Counter(static_cast<double>(frames),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(PlainDecodeLoop)->Unit(benchmark::kMillisecond);

void BuildFolder(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<MediaCore> items;
        items.reserve(folder_size);
        for (const std::string& path : files().folder) {
            auto item = MediaCore::builder(path).build();
            if (!item) throw std::runtime_error(item.error().message());
            items.push_back(std::move(*item));
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * folder_size);
}
BENCHMARK(BuildFolder)->Unit(benchmark::kMillisecond);

// libmpg123 alone: length, title and one frame per file, a fresh handle per file as each build
// is independent of the others.
void PlainProbeFolder(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::pair<std::string, off_t>> results;
        results.reserve(folder_size);
        for (const std::string& path : files().folder) {
            Handle mh = plain_handle();
            if (mpg123_open(mh.get(), path.c_str()) != MPG123_OK) throw std::runtime_error("open");
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(mh.get(), &rate, &channels, &encoding) != MPG123_OK)
                throw std::runtime_error("getformat");
            long enc_delay = -1;
            double unused = 0;
            mpg123_getstate(mh.get(), MPG123_ENC_DELAY, &enc_delay, &unused);
            if (enc_delay < 0) mpg123_scan(mh.get());
            const off_t length = mpg123_length(mh.get());
            mpg123_id3v1* v1 = nullptr;
            mpg123_id3v2* v2 = nullptr;
            mpg123_id3(mh.get(), &v1, &v2);
            if (v2 == nullptr || v2->title == nullptr) throw std::runtime_error("no title");
            std::string title(v2->title->p, v2->title->fill > 0 ? v2->title->fill - 1 : 0);
            for (;;) {
                off_t number = 0;
                unsigned char* audio = nullptr;
                std::size_t bytes = 0;
                const int r = mpg123_decode_frame(mh.get(), &number, &audio, &bytes);
                if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && bytes == 0)) continue;
                break;
            }
            results.emplace_back(std::move(title), length);
        }
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * folder_size);
}
BENCHMARK(PlainProbeFolder)->Unit(benchmark::kMillisecond);

// A file named .mp3 that is not MP3 at all, given a title so that only the search for a frame
// decides: refused after a bounded search, whatever the file's size.
// Arg 2: frames, but sparse ones, refused once its junk outweighs its frames.
void RefuseJunkFile(benchmark::State& state) {
    const fs::path* paths[] = {&files().zeros, &files().random, &files().sparse};
    const fs::path& path = *paths[state.range(0)];
    for (auto _ : state) {
        const auto item = MediaCore::builder(path.string()).title("Junk").build();
        if (item) {
            state.SkipWithError("junk built");
            return;
        }
    }
}
BENCHMARK(RefuseJunkFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The console report, plus the two ratios the item layer is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_ratio("per block (item / plain decode loop)", "ItemBlocks", "PlainDecodeLoop");
        print_ratio("per item build (builder / libmpg123 alone)", "BuildFolder",
                    "PlainProbeFolder");
    }

private:
    void print_ratio(const char* what, const char* ours, const char* floor) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(floor);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s: %.3f\n", what, a->second / b->second);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();  // made before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
