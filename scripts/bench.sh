#!/usr/bin/env bash
# Release build of the benchmarks; runs each and prints its table.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/bench}
scripts/deps.sh build bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMA_BENCH=ON -DLUMA_TESTS=OFF -DLUMA_WERROR=ON
cmake --build "$BUILD"
for b in "$BUILD"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
