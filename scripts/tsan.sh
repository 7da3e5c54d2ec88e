#!/usr/bin/env bash
# ThreadSanitizer build; runs the tests labelled "tsan".
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/tsan}
scripts/deps.sh build demo test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMA_TSAN=ON -DLUMA_TESTS=ON
cmake --build "$BUILD"
cd "$BUILD"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --output-on-failure -j"$(nproc)" -L tsan "$@"
