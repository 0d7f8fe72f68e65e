// What the item layer costs on top of libmpg123: playing a 30 s file block by block against a
// plain libmpg123 decode loop, and building items from a folder of 1000 small tagged files
// against libmpg123 alone doing the same work (length from the LAME tag, else a scan; the ID3v2
// title; one decoded frame). Each pair runs in the same process on the same files; the ratios
// are printed at the end. Apart from the pairs: how long the builder takes to refuse a large file
// that holds no MP3 frame at all, or only sparse frames among junk; and how long it takes to
// measure or refuse the worst inputs known, each against a clean file of the same size (ratios
// printed at the end: each should stay within ten). And what a cover picture in the tag costs: a
// build behind a 20 MB picture against the same song with a small tag (ratio printed at the end:
// it should stay near one), and the memory that eight builds at once of a file behind a 100 MB
// tag add at their peak.

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
    // A 3 s song with a title, behind a tag of nothing else, of a 20 MB picture, and of a 100 MB
    // picture.
    fs::path small_tag;
    fs::path picture_20MB;
    fs::path picture_100MB;
    // Inputs to measure, by BuildInput's argument: the worst known, each with the clean file of
    // its size that it is compared with.
    struct Input {
        std::string name;
        fs::path path;
        int clean;  // index of the clean input of the same size; -1 for a clean one
    };
    std::vector<Input> inputs;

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

        make_worst_inputs();
        make_pictured_songs();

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

    void add_input(std::string name, const std::string& bytes, int clean) {
        const fs::path path = dir / (name + ".mp3");
        test_support::write_file(path, bytes);
        inputs.push_back({std::move(name), path, clean});
    }

    // A tag of version 2.3 holding an attached picture of `picture_bytes` (zeros: the file is
    // sparse, so that making it costs no memory) and then the title, before the song.
    void write_pictured(const fs::path& path, const std::string& song, std::size_t picture_bytes) {
        const auto be32 = [](std::size_t v) {
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
            return out;
        };
        const std::string title = "TIT2" + be32(6) + std::string(2, '\0') +
                                  std::string("\0Cover", 6);
        const std::size_t frames = (picture_bytes > 0 ? 10 + picture_bytes : 0) + title.size();
        std::string header("ID3\x03\0\0", 6);
        for (int shift = 21; shift >= 0; shift -= 7)
            header += static_cast<char>((frames >> shift) & 0x7f);
        if (picture_bytes > 0) header += "APIC" + be32(picture_bytes) + std::string(2, '\0');
        test_support::write_file(path, header);
        fs::resize_file(path, header.size() + picture_bytes);
        std::ofstream(path, std::ios::binary | std::ios::app) << title << song;
    }

    void make_pictured_songs() {
        test_support::make_tone_mp3(dir / "untagged.mp3", {.seconds = 3});
        const std::string song = test_support::read_file(dir / "untagged.mp3");
        small_tag = dir / "small_tag.mp3";
        write_pictured(small_tag, song, 0);
        picture_20MB = dir / "picture_20MB.mp3";
        write_pictured(picture_20MB, song, 20'000'000);
        picture_100MB = dir / "picture_100MB.mp3";
        write_pictured(picture_100MB, song, 100'000'000);
    }

    void make_worst_inputs() {
        constexpr std::size_t large = 30'000'000;
        // Frames without a LAME/Info header, all of them counted: a 30 s song over and over.
        test_support::make_tone_mp3(dir / "plain30.mp3", {.seconds = 30, .info_tag = false});
        const std::string song = test_support::read_file(dir / "plain30.mp3");
        std::string frames;
        while (frames.size() < large) frames += song;
        frames.resize(large);
        add_input("clean_30MB", frames, -1);

        // Frames and random bytes 1:1, in stretches shorter than the resync distance.
        std::string mixed;
        for (std::size_t at = 0; mixed.size() < large; at += 64 * 1024) {
            mixed += frames.substr(at, 64 * 1024);
            mixed += test_support::pseudo_random_bytes(64 * 1024, static_cast<std::uint32_t>(at));
        }
        add_input("frames_and_random_1to1", mixed, 0);

        // Free-format layer III headers (bit rate 0), one every 4 bytes.
        std::string dense;
        dense.reserve(large);
        while (dense.size() < large) dense.append("\xff\xfb\x00\x00", 4);
        add_input("free_format_header_every_4_bytes", dense, 0);

        // Three real frames, then the same.
        const std::string three = frames.substr(0, 3 * 418);
        add_input("three_frames_then_free_format_headers", three + dense.substr(three.size()), 0);

        // The smallest layer I frames: 32 kbit/s at 48 kHz, 32 bytes each.
        add_input("tiny_layer1_frames",
                  test_support::silent_frames(std::string("\xff\xff\x14\xc0", 4), 32, large / 32),
                  0);

        // A short 48 kHz song whose header claims 0xFFFFFFFF frames, against the intact one.
        test_support::make_tone_mp3(dir / "short48k.mp3", {.seconds = 0.2, .sample_rate = 48000});
        const std::string intact = test_support::read_file(dir / "short48k.mp3");
        const int clean_short = static_cast<int>(inputs.size());
        add_input("clean_short_48k", intact, -1);
        std::string counted = intact;
        const std::size_t tag = counted.find("Info");
        if (tag == std::string::npos) throw std::runtime_error("no Info header");
        counted.replace(tag + 8, 4, "\xff\xff\xff\xff", 4);
        add_input("frame_count_all_ones_48k", counted, clean_short);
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

// Measuring (or refusing) one of the inputs, with a title given so that nothing else decides.
void BuildInput(benchmark::State& state) {
    const auto& input = files().inputs.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(input.name);
    for (auto _ : state) {
        auto item = MediaCore::builder(input.path.string()).title("Input").build();
        benchmark::DoNotOptimize(item);
    }
}
BENCHMARK(BuildInput)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Building a song behind a small tag (0) or a 20 MB picture (1): the picture is skipped, not read.
void BuildTagged(benchmark::State& state) {
    const fs::path& path = state.range(0) == 0 ? files().small_tag : files().picture_20MB;
    state.SetLabel(path.filename().string());
    for (auto _ : state) {
        auto item = MediaCore::builder(path.string()).build();
        if (!item || item->title != "Cover") {
            state.SkipWithError("not built with its title");
            return;
        }
    }
}
BENCHMARK(BuildTagged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The process's resident memory in kB: its peak (VmHWM) or now (VmRSS).
long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Eight builds at once of a file behind a 100 MB tag, as eight pushes of it would run them: how
// much the process's peak resident memory grows over what it held before (reset before each run).
void PeakMemoryOfPushes(benchmark::State& state) {
    const std::string path = files().picture_100MB.string();
    long growth_kb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        const long before = status_kb("VmRSS");
        std::vector<std::jthread> pushes;
        for (int i = 0; i < 8; ++i) {
            pushes.emplace_back([&path] {
                auto item = MediaCore::builder(path).build();
                benchmark::DoNotOptimize(item);
            });
        }
        pushes.clear();
        growth_kb = std::max(growth_kb, status_kb("VmHWM") - before);
    }
    state.counters["peak_growth_MB"] = static_cast<double>(growth_kb) / 1024;
}
BENCHMARK(PeakMemoryOfPushes)->Iterations(3)->Unit(benchmark::kMillisecond);

// The console report, plus the two ratios the item layer is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (run.run_name.function_name == "BuildInput" ||
                run.run_name.function_name == "BuildTagged")
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_ratio("per block (item / plain decode loop)", "ItemBlocks", "PlainDecodeLoop");
        print_ratio("per item build (builder / libmpg123 alone)", "BuildFolder",
                    "PlainProbeFolder");
        print_ratio("build behind a 20 MB picture (to a small tag)", "BuildTagged/1",
                    "BuildTagged/0");
        const auto& inputs = files().inputs;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].clean < 0) continue;
            const std::string what = inputs[i].name + " (to " +
                                     inputs[static_cast<std::size_t>(inputs[i].clean)].name + ")";
            print_ratio(what.c_str(), ("BuildInput/" + std::to_string(i)).c_str(),
                        ("BuildInput/" + std::to_string(inputs[i].clean)).c_str());
        }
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
