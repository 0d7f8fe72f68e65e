// Cost of the writer's write step: the mix of three 1152-frame stereo blocks and the write into
// ALSA's null plugin (which takes every write at once), so the figure is the writer's own work.

#include <benchmark/benchmark.h>

#include <test_support/paced_sink.hpp>

#include "media/output_format.hpp"
#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/mix.hpp"

namespace vellplayer::player_backend {
namespace {

using media::block_frames;

std::array<Frame, 3> three_tones() {
    test_support::SineSource a(440.0, 9000.0), b(660.0, 9000.0), c(880.0, 9000.0);
    return {a.next_block(block_frames), b.next_block(block_frames), c.next_block(block_frames)};
}

// Mix and write of three blocks per iteration. Refilling the buffers (a copy into their kept
// capacity) stands in for the decoders' blocks moved in, and is counted.
void BM_WriteStep(benchmark::State& state) {
    auto config = test_support::ScopedAlsaConfig::null_sink();
    auto [writer, peers] = make_writer_with_peers();
    if (!AlsaWriterTestAccess::update_hardware_params(writer)) {
        state.SkipWithError("hardware parameters refused");
        return;
    }
    AlsaWriterTestAccess::run(writer);
    const auto blocks = three_tones();
    auto& buffers = AlsaWriterTestAccess::buffers(writer);
    for (auto _ : state) {
        for (std::size_t i = 0; i < 3; ++i) buffers[i].assign(blocks[i].begin(), blocks[i].end());
        auto r = AlsaWriterTestAccess::write(writer);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block_frames));
    // Seconds per frame, shown with an SI prefix (n for nanoseconds).
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(block_frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteStep);

// The saturating mix alone, for comparison.
void BM_Mix(benchmark::State& state) {
    const auto blocks = three_tones();
    for (auto _ : state) {
        Frame out = mix::mix(blocks, blocks[0].size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block_frames));
    // Seconds per frame, shown with an SI prefix (n for nanoseconds).
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(block_frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix);

}  // namespace
}  // namespace vellplayer::player_backend

BENCHMARK_MAIN();
