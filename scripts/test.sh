#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test through CTest: the plain build
# (with the benchmark programs), then the unit tests again under AddressSanitizer+UBSan, then the
# concurrent code under ThreadSanitizer. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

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
    vellplayer_controller_test vellplayer_engine_test playhost_test ui_dbus_test
    velloran_cli_functions_test
)

echo "== plain build"
configure build "" "-O2" ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout "$test_timeout"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
configure build-asan address "-O1" OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout "$test_timeout" -L unit

echo "== ThreadSanitizer: concurrent code"
configure build-tsan thread "-O1" OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout "$test_timeout" -L concurrency
