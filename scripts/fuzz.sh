#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang (ASan + UBSan) and,
# given SECONDS, runs each of them that long from a copy of its corpus.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment:
#   BUILD_DIR     build directory (default build/fuzz)
#   FUZZ_JOBS     targets fuzzed at once, also the build's -j (default: processor count)
#   FUZZ_TARGETS  space-separated target names to run (default: every fuzz/<name>/)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (default 25)
#   FUZZ_ARGS     extra libFuzzer flags for every run
#   FUZZ_VERBOSE  1: keep what the targets print (by default only libFuzzer's
#                 and the sanitizers' output is logged: the library's own log
#                 lines of a 10-minute run fill gigabytes)
#
# A run's files stay in BUILD_DIR/runs/<name>/: log.txt, the grown corpus and
# any reproducer (crash-*, timeout-*, leak-*, oom-*). A fuzz/<name>/<name>.dict
# is passed as the run's dictionary, the flags in fuzz/<name>/<name>.options
# (lines starting with # are comments) go to its runs. Exit status is
# non-zero when a target did not build or a run found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build/fuzz}
RUN_SECONDS=${1:-}
JOBS=${FUZZ_JOBS:-$(nproc)}
TIMEOUT=${FUZZ_TIMEOUT:-25}

if [ -n "$RUN_SECONDS" ] && ! [[ "$RUN_SECONDS" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

scripts/deps.sh build fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLUMA_FUZZ=ON -DLUMA_BENCH=OFF -DLUMA_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

all=()
for dir in fuzz/*/; do
  [ -f "$dir/CMakeLists.txt" ] && all+=("$(basename "$dir")")
done
missing=()
for name in "${all[@]}"; do
  [ -x "$BUILD/fuzz/$name/fuzz_$name" ] || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "not built: ${missing[*]}" >&2
  exit 1
fi
echo "built ${#all[@]} fuzz targets in $BUILD/fuzz/<name>/fuzz_<name>"
[ -z "$RUN_SECONDS" ] && exit 0

targets=(${FUZZ_TARGETS:-${all[@]}})
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 out
  out=$(realpath -m "$BUILD/runs/$name")
  rm -rf "$out"
  mkdir -p "$out/corpus"
  [ -d "fuzz/$name/corpus" ] && cp -r "fuzz/$name/corpus/." "$out/corpus/"
  local dict=() options=()
  [ -f "fuzz/$name/$name.dict" ] && dict=("-dict=fuzz/$name/$name.dict")
  [ -f "fuzz/$name/$name.options" ] && read -r -a options <<<"$(grep -v '^[[:space:]]*#' "fuzz/$name/$name.options" | tr '\n' ' ')"

  local status=0 quiet=(-close_fd_mask=3)
  [ "${FUZZ_VERBOSE:-0}" = 1 ] && quiet=()
  # shellcheck disable=SC2086
  "$BUILD/fuzz/$name/fuzz_$name" -max_total_time="$RUN_SECONDS" -timeout="$TIMEOUT" \
    -print_final_stats=1 -artifact_prefix="$out/" "${dict[@]}" "${options[@]}" "${quiet[@]}" ${FUZZ_ARGS:-} \
    "$out/corpus" >"$out/log.txt" 2>&1 || status=$?
  echo "$status" >"$out/status"
}

echo "fuzzing ${#targets[@]} targets for ${RUN_SECONDS}s each, $JOBS at a time"
for name in "${targets[@]}"; do
  if [ ! -x "$BUILD/fuzz/$name/fuzz_$name" ]; then
    echo "unknown target: $name" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do
    wait -n || true
  done
  run_one "$name" &
done
wait

failed=0
printf '%-22s %10s %8s %8s %8s  %s\n' target runs runs/s cov ft result
for name in "${targets[@]}"; do
  out="$BUILD/runs/$name"
  log="$out/log.txt"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -a -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  status=$(cat "$out/status" 2>/dev/null || echo 1)
  result=ok
  if [ "$status" != 0 ]; then
    failed=1
    artifact=$(ls "$out" | grep -E '^(crash|timeout|leak|oom|slow-unit)-' | head -1 || true)
    kind=$(grep -a -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer|UndefinedBehaviorSanitizer)[^(]*|runtime error: .*' "$log" || true)
    result="FAIL (${kind:-exit $status}) ${artifact:+$out/$artifact}"
  fi
  printf '%-22s %10s %8s %8s %8s  %s\n' "$name" "${runs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
done
exit $failed
