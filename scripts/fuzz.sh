#!/usr/bin/env bash
# Builds the libFuzzer binaries with clang; run one with: build/fuzz/fuzz/<name>/fuzz_<name> fuzz/<name>/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMA_FUZZ=ON
cmake --build "$BUILD"
