#!/usr/bin/env bash
# The library end to end in one command: builds the test device and the
# realplay example, starts tools/devsim (the device's RPC side) and the
# GStreamer RTSP test server (its media side) on free loopback ports, plays
# the first channel live for 5 s into an H.264 file, stops both and shows what
# ffprobe reads in the file. Exits non-zero when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/demo}
OUT=${DEMO_OUTPUT:-$BUILD/demo.h264}
SECONDS_TO_PLAY=${DEMO_SECONDS:-5}

# DEMO_BUILD=0 uses what BUILD_DIR already holds (the test of this script).
if [ "${DEMO_BUILD:-1}" != 0 ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMA_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target devsim_cli realplay_example >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Prints the port from the first line of $1 that matches $2 within 15 s.
wait_port() {
    for _ in $(seq 150); do
        if port=$(sed -nE "s/$2/\\1/p" "$1" | head -n1) && [ -n "$port" ]; then
            echo "$port"
            return 0
        fi
        sleep 0.1
    done
    echo "no ready line in $1:" >&2
    cat "$1" >&2
    return 1
}

"$BUILD/tools/devsim/devsim" --port 0 >"$work/devsim.out" 2>&1 &
pids+=($!)
rpc=$(wait_port "$work/devsim.out" '^devsim listening on 127\.0\.0\.1:([0-9]+)$')

# The path and query the library builds for the first channel (0), main stream.
/usr/bin/python3 tools/gstrtsp/serve.py --port 0 --no-audio \
    --mount '/cam/realmonitor?channel=1&subtype=0&proto=Private3' >"$work/rtsp.out" 2>"$work/rtsp.err" &
pids+=($!)
rtsp=$(wait_port "$work/rtsp.out" '^ready ([0-9]+)$') || { cat "$work/rtsp.err" >&2; exit 1; }

echo "device: RPC on 127.0.0.1:$rpc, RTSP on 127.0.0.1:$rtsp"
"$BUILD/examples/realplay/realplay_example" 127.0.0.1 "$rpc" admin admin123 "$rtsp" 0 0 \
    "$SECONDS_TO_PLAY" "$OUT" 2>"$work/realplay.err" || { cat "$work/realplay.err" >&2; exit 1; }

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
echo "ffprobe $OUT:"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 "$OUT")
echo "$probe"
echo "size=$(stat -c %s "$OUT") bytes"
grep -q '^codec_name=h264$' <<<"$probe" && ! grep -q '^nb_read_frames=0$' <<<"$probe"
