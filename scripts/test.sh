#!/usr/bin/env bash
# Installs the dependencies, checks the layout of the C++ sources, builds everything and runs every
# test through CTest: the plain build (with the benchmark programs), then every test again under
# AddressSanitizer+UBSan, then the concurrent code under ThreadSanitizer. Exits non-zero when any
# check or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Every tracked C++ source must be laid out as the root .clang-format says, by Debian's
# clang-format (another version may lay some lines out differently). Takes a second or two.
check_format() {
    local sources report unformatted status=0
    mapfile -t sources < <(git ls-files -- '*.cpp' '*.hpp')
    report=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1 >/dev/null) || status=$?
    [ "$status" -ne 0 ] || return 0
    # Each line clang-format would change comes as "file:line:col: error: code should be
    # clang-formatted [-Wclang-format-violations]"; name the files.
    local violation='s/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p'
    mapfile -t unformatted < <(sed -n "$violation" <<<"$report" | sort -u)
    if [ "${#unformatted[@]}" -eq 0 ]; then
        echo "$report"
        echo "clang-format failed (exit status $status)"
        return 1
    fi
    echo "These files are not laid out as .clang-format says:"
    printf '  %s\n' "${unformatted[@]}"
    echo "Fix them with: clang-format -i FILE..."
    echo "  or the whole tree: git ls-files '*.cpp' '*.hpp' | xargs clang-format -i"
    return 1
}

echo "== layout of the C++ sources (clang-format)"
check_format

jobs=$(nproc)
# No test takes more than a few seconds; one that hangs fails here instead of stalling the run.
test_timeout=300

configure() {  # build-dir sanitizer optimisation benchmarks
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$3" \
        -DVELLORAN_SANITIZE="$2" -DVELLORAN_BENCHMARKS="$4" >/dev/null
}

# Test programs with tests labelled "concurrency": the ThreadSanitizer stage builds only these
# (a labelled program missing here shows up as a failing *_NOT_BUILT test).
tsan_targets=(
    common_test vellplayer_media_test vellplayer_output_test vellplayer_decoder_test
    vellplayer_controller_test vellplayer_engine_test vellplayer_engine_scenarios_test playhost_test
    vellplayer_engine_stress_test ui_dbus_test
    velloran_cli_functions_test
)

echo "== plain build"
configure build "" "-O2" ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout "$test_timeout"

# Every label, the whole-engine, service and console tests included: the cross-thread and bad-input
# paths live there. All of them take about five minutes on two cores. The demo run is left to the
# plain stage: it plays half a minute in real time, and the scenario table already plays the
# engine under the sanitizers. So are two of the random stress test's four seeds (each plays about
# twenty seconds in real time): the ThreadSanitizer stage, which looks for what timing brings out,
# runs all four. So are the every-order model's exhaustive rows: they run the same engine code,
# single-threaded, through thousands of orders each (twelve minutes of CPU under the sanitizers);
# its seeded random rows run that code here under the sanitizers.
# The programs that the tests start (the service, the console) are instrumented too, but a report
# of theirs need not fail the test that started them (a leak report at exit, a process the test
# kills afterwards), so every report goes to a file of its own and any file fails the stage.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the demo run and two seeds"
configure build-asan address "-O1" OFF
cmake --build build-asan -j "$jobs"
sanitizer_logs=$(mktemp -d)
asan_status=0
ASAN_OPTIONS="log_path=$sanitizer_logs/asan" UBSAN_OPTIONS="log_path=$sanitizer_logs/ubsan:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout "$test_timeout" \
    -E '^(DemoRun\.|Seeds/EngineStress\.Run/Seed[34]( |$)|ShortScenarios/EveryOrder\.)' || asan_status=$?
for report in "$sanitizer_logs"/*; do
    [ -e "$report" ] || continue
    echo "-- sanitizer report $(basename "$report")"
    cat "$report"
    asan_status=1
done
rm -rf "$sanitizer_logs"
[ "$asan_status" -eq 0 ] || exit "$asan_status"

echo "== ThreadSanitizer: concurrent code"
configure build-tsan thread "-O1" OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout "$test_timeout" -L concurrency
