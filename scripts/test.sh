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
# The plain stage judges the wall clock: at most four of its tests at a time, whatever the
# machine, so that their engines keep their pace beside the sanitizer tree building under them
# (six at once on six cores, next to six compilers, once made a resumed song 10 ms later than a
# test allows).
plain_test_jobs=$((jobs < 4 ? jobs : 4))
# Most tests take a few seconds; the engine's real-time rows take up to half a minute (a fade of
# six seconds and what leads to it, a random run of commands, the demo run), over a minute under
# ThreadSanitizer. One that hangs fails here instead of stalling the run.
test_timeout=300

# Where the time goes on two cores: the three builds are CPU work (plain with benchmarks, ASan+UBSan
# of everything, TSan of the concurrent programs: most of the run's 28 CPU-minutes), while most
# tests wait for sound played in real time (the plain stage's tests use about a third of the two
# cores). So each sanitizer tree is built while the stage before it runs its tests, at the lowest
# priority: it takes the CPU that the tests leave idle and none that they want, so the plain
# stage's judgements of real time stand as on an idle machine. When the tests end, the build
# goes on at normal priority. The next stage starts when it is done; a stage that fails stops
# the run (and its background build).
stage_start=$SECONDS
stage_done() {
    echo "-- $1: $((SECONDS - stage_start)) s (total $SECONDS s)"
    stage_start=$SECONDS
}

# Each target's sources are compiled in batches of up to eight, one compiler run a batch: a test
# program's files each parse and generate the same GoogleTest and fmt code again, and the three
# builds take half the compiler time this way (a developer's own build compiles file by file, so
# that a change recompiles one file). A name that two files of one target both define at
# namespace scope, even in an unnamed namespace, fails this build.
configure() {  # build-dir sanitizer optimisation benchmarks
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$3" \
        -DVELLORAN_SANITIZE="$2" -DVELLORAN_BENCHMARKS="$4" -DCMAKE_UNITY_BUILD=ON >/dev/null
}

background_pid=""
background_log=""
# Builds in the background at the lowest priority: build-dir log-file [cmake --build arguments].
build_in_background() {
    local dir=$1 log=$2
    shift 2
    background_log=$log
    nice -n 19 cmake --build "$dir" -j "$jobs" "$@" >"$log" 2>&1 &
    background_pid=$!
}
descendants() {
    local child
    echo "$1"
    for child in $(pgrep -P "$1"); do descendants "$child"; done
}
# Waits for the background build at normal priority (ninja starts every later compiler at its
# own priority; raising it needs root, as the tests of the services do) and shows its output.
finish_background_build() {
    local status=0
    renice -n 0 -p $(descendants "$background_pid") >/dev/null 2>&1 || true
    wait "$background_pid" || status=$?
    if [ "$status" -eq 0 ]; then tail -n 5 "$background_log"; else cat "$background_log"; fi
    rm -f "$background_log"
    background_pid=""
    return "$status"
}
stop_background_build() {
    [ -n "$background_pid" ] || return 0
    kill $(descendants "$background_pid") 2>/dev/null || true
    wait "$background_pid" 2>/dev/null || true
    rm -f "$background_log"
}
trap stop_background_build EXIT

# Test programs with tests labelled "concurrency": the ThreadSanitizer stage builds only these
# (a labelled program missing here shows up as a failing *_NOT_BUILT test).
tsan_targets=(
    common_test vellplayer_media_test vellplayer_output_test vellplayer_decoder_test
    vellplayer_controller_test vellplayer_engine_test vellplayer_engine_scenarios_test playhost_test
    vellplayer_engine_stress_test ui_dbus_test
    velloran_cli_functions_test
)

# Which judgement runs where, and why:
# - The plain stage (-O2, the build that keeps the card's pace) runs every test, and only it
#   judges the wall clock: how soon a command is heard, a level at a moment of the commands'
#   timeline, a waiting thread's CPU ticks. Its margins are the engine's latency plus the time the
#   paced sink measured the card starved since the command (a late engine's sound is that much
#   later). As many tests at a time as cores, four at most, so that the engine's threads keep
#   their pace while a sanitizer tree builds beside them at the lowest priority.
# - The sanitizer stages cannot keep real time on two cores (ThreadSanitizer runs the engine up
#   to ten times slower): the sink starves for tenths of a second and commands take effect late,
#   by no bound a test could derive. Their tests are built with VELLORAN_SANITIZED_BUILD and
#   judge what the engine wrote, in samples, whatever the machine did to its pace: a fade's length
#   and where it reaches silence, songs and messages heard once, whole and in order, a tone that
#   holds without a gap after a command, the reads; a waiting thread's CPU is held to a tenth of a
#   polling loop's. Since nothing there judges the wall clock, these stages run twice as many
#   tests as cores at a time: most of them wait for sound played in real time.
# The AddressSanitizer tree is built without optimisation: it is the largest of the three builds
# (UBSan's checks at -O1 cost more compiler time than the plain -O2 build), -O0 takes about a
# third less CPU, finds the same faults (an optimiser can only remove an access, never add one)
# and its tests take as long as at -O1, since most wait for sound played in real time.
echo "== plain build"
configure build "" "-O2" ON
configure build-asan address "-O0" OFF
configure build-tsan thread "-O1" OFF
cmake --build build -j "$jobs"
stage_done "plain build"

echo "== plain tests (the AddressSanitizer tree builds beside them)"
asan_build_log=$(mktemp)
build_in_background build-asan "$asan_build_log"
ctest --test-dir build --output-on-failure -j "$plain_test_jobs" --timeout "$test_timeout"
stage_done "plain tests"

# Every label, the whole-engine, service and console tests included: the cross-thread and bad-input
# paths live there. The demo run is left to the plain stage: it plays half a minute in real time,
# and the scenario table already plays the engine under the sanitizers. So are two of the random
# stress test's four seeds (each plays about twenty seconds in real time): the ThreadSanitizer
# stage, which looks for what timing brings out, runs all four. So are the every-order model's
# exhaustive rows: they run the same engine code, single-threaded, through thousands of orders
# each (twelve minutes of CPU under the sanitizers); its seeded random rows run that code here
# under the sanitizers.
# The programs that the tests start (the service, the console) are instrumented too, but a report
# of theirs need not fail the test that started them (a leak report at exit, a process the test
# kills afterwards), so every report goes to a file of its own and any file fails the stage.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (the rest of it)"
finish_background_build
stage_done "AddressSanitizer build, after the plain tests"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the demo run and two seeds"
tsan_build_log=$(mktemp)
build_in_background build-tsan "$tsan_build_log" --target "${tsan_targets[@]}"
sanitizer_logs=$(mktemp -d)
asan_status=0
ASAN_OPTIONS="log_path=$sanitizer_logs/asan" UBSAN_OPTIONS="log_path=$sanitizer_logs/ubsan:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j "$((2 * jobs))" --timeout "$test_timeout" \
    -E '^(DemoRun\.|Seeds/EngineStress\.Run/Seed[34]( |$)|ShortScenarios/EveryOrder\.)' || asan_status=$?
for report in "$sanitizer_logs"/*; do
    [ -e "$report" ] || continue
    echo "-- sanitizer report $(basename "$report")"
    cat "$report"
    asan_status=1
done
rm -rf "$sanitizer_logs"
[ "$asan_status" -eq 0 ] || exit "$asan_status"
stage_done "AddressSanitizer tests"

echo "== ThreadSanitizer build (the rest of it)"
finish_background_build
stage_done "ThreadSanitizer build, after the AddressSanitizer tests"

echo "== ThreadSanitizer: concurrent code"
ctest --test-dir build-tsan --output-on-failure -j "$((2 * jobs))" --timeout "$test_timeout" -L concurrency
stage_done "ThreadSanitizer tests"
