// The cost of drawing the Music Player page against a running player service: four status reads,
// each on a worker thread of its own with a new bus connection, plus the page's text, against the
// floor of four bare bus calls that each open their own connection on the calling thread.
//
// Each repetition is one draw (or one set of four calls), so the median and p99 are those of
// single draws. Needs root (private mount namespace, private bus daemon).

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <common/sdbus.hpp>
#include <test_support/private_bus.hpp>

#include "page.hpp"
#include "playhost_service.hpp"
#include "terminal.hpp"

namespace {

constexpr int draws = 300;

double percentile_99(const std::vector<double>& v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

void MusicPageDraw(benchmark::State& state) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    {
        velloran_cli::Terminal terminal(stdin, sink);
        for (auto _ : state) velloran_cli::draw_page(velloran_cli::Page::MusicPlayer, terminal);
    }
    std::fclose(sink);
}

// One call on a connection of its own, as the client makes it, without threads or text.
void bare_call(const char* member) {
    auto bus = common::sdbus::open_system_bus();
    if (!bus) std::abort();
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus->get(), "org.velloran.player", "/org/velloran/player",
                           "org.velloran.player", member, nullptr, &reply, nullptr) < 0) {
        std::abort();
    }
    common::sdbus::MessagePtr owned(reply);
    benchmark::DoNotOptimize(owned.get());
}

void FourBareCalls(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* member :
             {"GetCurrentSong", "GetNextSong", "GetVolume", "GetDuckingVolume"}) {
            bare_call(member);
        }
    }
}

BENCHMARK(MusicPageDraw)
    ->Iterations(1)
    ->Repetitions(draws)
    ->ComputeStatistics("p99", percentile_99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(FourBareCalls)
    ->Iterations(1)
    ->Repetitions(draws)
    ->ComputeStatistics("p99", percentile_99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    test_support::PrivateBus bus;
    console_test::PlayhostService player;
    player.wait_for_log("Decoder 0 started playing song");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
