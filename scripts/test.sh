#!/usr/bin/env bash
# The one test command: installs what is missing (Debian 12, as root), builds
# the library, tools, examples, tests and benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer and the fuzz targets with clang (scripts/fuzz.sh),
# all with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build demo test bench fuzz

BUILD=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMA_SANITIZE=ON -DLUMA_TESTS=ON \
  -DLUMA_BENCH=ON -DLUMA_WERROR=ON
cmake --build "$BUILD"
# The fuzz targets' own build (clang, libFuzzer); the test build above
# replays their corpora.
BUILD_DIR=${FUZZ_BUILD_DIR:-build/fuzz} scripts/fuzz.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LUMA_REQUIRE_PEERS=1  # the peers above are installed: one that cannot start fails its test
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 600
