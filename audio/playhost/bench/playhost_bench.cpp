// Bus cost of the player service against the floor: a minimal sd-bus server in a process of its
// own that answers GetVolume with 1.0 and does nothing else. Both run on one private system bus;
// the service plays nothing (empty media folder) into ALSA's null device.
//
// Reports, for each server: GetVolume latency on one persistent connection and with a new
// connection per call (as the console makes them), throughput of 16 concurrent clients, and at the
// end the ratios of the service to the floor; then the service's idle CPU over 10 s.

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <common/sdbus.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/private_bus.hpp>
#include <test_support/temp_dir.hpp>

#include "service_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// state.range(0) indexes targets, so Arg(0) measures the floor and Arg(1) the service; the names
// also end the keys of figures, which print_summary rebuilds to pair the two.
constexpr const char* floor_name = "org.velloran.floor";
constexpr const char* service_name = "org.velloran.player";
const char* const targets[] = {floor_name, service_name};

// The floor: answers GetVolume on the player's path and interface, and nothing else. Runs in a
// forked child until it is killed.
[[noreturn]] void serve_floor() {
    sd_bus* raw = nullptr;
    // _exit rather than exit, so the forked child runs none of the parent's atexit handlers or
    // static destructors.
    if (sd_bus_open_system(&raw) < 0) _exit(1);
    common::sdbus::BusPtr bus(raw);
    auto on_call = [](sd_bus_message* m, void*, sd_bus_error*) -> int {
        if (sd_bus_message_is_method_call(m, "org.velloran.player", "GetVolume") > 0)
            return sd_bus_reply_method_return(m, "d", 1.0);
        // Returning 0 leaves any other call, Introspect included, unhandled for sd-bus to answer.
        return 0;
    };
    if (sd_bus_add_object(raw, nullptr, "/org/velloran/player", on_call, nullptr) < 0) _exit(1);
    if (sd_bus_request_name(raw, floor_name, 0) < 0) _exit(1);
    for (;;) {
        const int r = sd_bus_process(raw, nullptr);
        if (r < 0) _exit(1);
        // sd_bus_process gives 0 when nothing was pending, so the loop blocks in sd_bus_wait until
        // the next message instead of spinning.
        if (r == 0) sd_bus_wait(raw, UINT64_MAX);
    }
}

// True only when the call succeeds and the reply holds exactly 1.0, so a reply from the service
// counts only while its volume reads 1.0.
bool get_volume(sd_bus* bus, const char* destination) {
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, destination, "/org/velloran/player",
                                     "org.velloran.player", "GetVolume", nullptr, &reply, "");
    // The reply is owned before r is checked, so it is released on every path; the && chain never
    // reads it when the call failed.
    common::sdbus::MessagePtr owned(reply);
    double volume = 0;
    return r >= 0 && sd_bus_message_read(reply, "d", &volume) >= 0 && volume == 1.0;
}

common::sdbus::BusPtr open_bus() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) return nullptr;
    return common::sdbus::BusPtr(raw);
}

// One row per key of figures: latencies come from report_latencies, and calls_per_second only from
// SummaryReporter.
struct Figures {
    double p50_us = 0;
    double p99_us = 0;
    double calls_per_second = 0;
};
std::mutex figures_mutex;
std::map<std::string, Figures> figures;  // by benchmark and target; guarded by figures_mutex

// The samples are taken by value so they can be sorted. p50 is the middle element and p99 the
// element at n*99/100, clamped to the last. For 5000 samples these are indices 2500 and 4950; for
// 1000, indices 500 and 990. The early return keeps size()-1 from wrapping on an empty vector.
void report_latencies(benchmark::State& state, const std::string& key, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    const double p50 = us[us.size() / 2];
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    // figures is also written from SummaryReporter, hence the shared mutex.
    std::lock_guard lk(figures_mutex);
    figures[key].p50_us = p50;
    figures[key].p99_us = p99;
}

void BM_GetVolumePersistent(benchmark::State& state) {
    const char* target = targets[state.range(0)];
    state.SetLabel(target);
    // The connection is opened before the timed loop, so each sample is one round trip on an
    // established connection.
    auto bus = open_bus();
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!get_volume(bus.get(), target)) state.SkipWithError("GetVolume failed");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report_latencies(state, std::string("persistent ") + target, std::move(us));
}
BENCHMARK(BM_GetVolumePersistent)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();

// Opening and closing the connection fall inside the timed span, so each sample includes
// connecting to the bus, as the console does for every call.
void BM_GetVolumeNewConnection(benchmark::State& state) {
    const char* target = targets[state.range(0)];
    state.SetLabel(target);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto bus = open_bus();
        if (!bus || !get_volume(bus.get(), target)) state.SkipWithError("GetVolume failed");
        // The connection is reset before the end time is taken, so closing it is counted too.
        bus.reset();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report_latencies(state, std::string("new connection ") + target, std::move(us));
}
BENCHMARK(BM_GetVolumeNewConnection)->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime();

// 16 clients, each on its own persistent connection, calling as fast as they are answered.
void BM_GetVolume16Clients(benchmark::State& state) {
    const char* target = targets[state.range(0)];
    state.SetLabel(target);
    // Each of the 16 threads runs this body on its own connection; calls counts only this thread's
    // calls, and SetItemsProcessed turns them into the items_per_second counter that
    // SummaryReporter reads.
    auto bus = open_bus();
    std::int64_t calls = 0;
    for (auto _ : state) {
        if (!get_volume(bus.get(), target)) state.SkipWithError("GetVolume failed");
        ++calls;
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_GetVolume16Clients)->Arg(0)->Arg(1)->Threads(16)->Iterations(1000)->UseRealTime();

// Collects the 16-client throughput from the aggregated results.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Only 16-client runs that carry items_per_second are kept, keyed by their label, which is the
    // target name. The base reporter still prints every run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.benchmark_name().find("BM_GetVolume16Clients") == std::string::npos) continue;
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end()) continue;
            std::lock_guard lk(figures_mutex);
            figures[std::string("16 clients ") + run.report_label].calls_per_second = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// In /proc/<pid>/stat the command name in parentheses may contain spaces, so parsing starts two
// characters past the last ')', at field 3. Fields 14 and 15 are user and system time in clock
// ticks; for example, 25 ticks at 100 ticks per second gives 0.25 s.
double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void print_summary(pid_t service_pid) {
    std::printf("\n%-34s %12s %12s %14s\n", "", "p50 (us)", "p99 (us)", "calls/s");
    for (const auto& [key, f] : figures) {
        std::printf("%-34s %12.1f %12.1f %14.0f\n", key.c_str(), f.p50_us, f.p99_us,
                    f.calls_per_second);
    }
    std::printf("\nratio service / floor (target <= 1.2):\n");
    // Latency ratios are service over floor and the throughput ratio is floor over service, so a
    // value above 1 means the service is slower in both.
    for (const char* kind : {"persistent ", "new connection "}) {
        const Figures& floor = figures[std::string(kind) + floor_name];
        const Figures& service = figures[std::string(kind) + service_name];
        std::printf("  %-18s p50 %.2f   p99 %.2f\n", kind, service.p50_us / floor.p50_us,
                    service.p99_us / floor.p99_us);
    }
    const Figures& floor16 = figures[std::string("16 clients ") + floor_name];
    const Figures& service16 = figures[std::string("16 clients ") + service_name];
    std::printf("  %-18s throughput floor / service %.2f\n", "16 clients",
                floor16.calls_per_second / service16.calls_per_second);

    // Sampled after every benchmark has finished, so no client is calling. For example, 0.03 s
    // used over the 10 s prints 0.30% of one core.
    const double before = process_cpu_seconds(service_pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = process_cpu_seconds(service_pid) - before;
    std::printf(
        "\nidle CPU of playhost over 10 s, empty queue: %.3f s = %.2f%% of one core (target < "
        "0.5%%)\n",
        used, used / 10.0 * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The private bus, the null ALSA sink and the empty media folder are made before the fork, so
    // the floor and the service both start inside this setup.
    test_support::PrivateBus bus;
    auto sound = test_support::ScopedAlsaConfig::null_sink();
    test_support::TempDir media;

    const pid_t floor_pid = ::fork();
    // serve_floor never returns in the child; the parent keeps floor_pid to kill and reap it at
    // the end.
    if (floor_pid == 0) serve_floor();

    int status = 0;
    {
        // The inner scope ends the service before the floor is killed and before
        // benchmark::Shutdown.
        playhost::testing::ServiceOptions options;
        options.media = media.path();
        options.stdout_file = media / "playhost.log";
        playhost::testing::ServiceProcess service(options);
        auto probe = open_bus();
        bool up = false;
        // Up to 500 probes 10 ms apart, about 5 s, until both servers answer GetVolume with 1.0 on
        // one connection.
        for (int i = 0; i < 500 && !up; ++i) {
            up = get_volume(probe.get(), floor_name) && get_volume(probe.get(), service_name);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!up) {
            std::fprintf(stderr, "playhost or the floor did not start: %s\n",
                         service.err().c_str());
            status = 1;
        } else {
            SummaryReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            print_summary(service.pid());
        }
    }
    ::kill(floor_pid, SIGKILL);
    ::waitpid(floor_pid, nullptr, 0);
    // status stays 0 unless the startup probe gave up.
    benchmark::Shutdown();
    return status;
}
