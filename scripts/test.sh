#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test through CTest: the plain build,
# then the unit tests again under AddressSanitizer+UndefinedBehaviorSanitizer, then the concurrent
# code under ThreadSanitizer. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

build_and_test() {  # build-dir sanitizer [ctest args...]
    local dir=$1 sanitize=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja -DVELLORAN_SANITIZE="$sanitize" -DVELLORAN_BENCHMARKS="$([ -z "$sanitize" ] && echo ON || echo OFF)" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== plain build"
build_and_test build ""
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build_and_test build-asan address -L unit
echo "== ThreadSanitizer"
build_and_test build-tsan thread -L concurrency
