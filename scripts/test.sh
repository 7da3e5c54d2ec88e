#!/usr/bin/env bash
# The one test command: installs what is missing (Debian 12, as root), builds
# the library, tools, examples, tests and benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer and the fuzz targets with clang (scripts/fuzz.sh),
# all with warnings as errors, runs every fuzz target briefly and every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build demo test bench fuzz

BUILD=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMA_SANITIZE=ON -DLUMA_TESTS=ON \
  -DLUMA_BENCH=ON -DLUMA_WERROR=ON
cmake --build "$BUILD"
# The fuzz targets' own build (clang, libFuzzer), and every target run over
# its committed corpus and then fuzzed for a few seconds: a target that
# clang's sanitizers stop at its first input fails here (the g++ replay of
# the corpora in ctest below does not see what only clang's report).
BUILD_DIR=${FUZZ_BUILD_DIR:-build/fuzz} FUZZ_JOBS=${FUZZ_JOBS:-8} scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-5}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LUMA_REQUIRE_PEERS=1  # the peers above are installed: one that cannot start fails its test
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 600
