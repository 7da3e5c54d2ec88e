#!/usr/bin/env bash
# The library end to end in one command: installs what is missing (Debian 12,
# as root), builds the test device and the realplay example, starts
# tools/devsim (the device's RPC side) and the GStreamer RTSP test server (its
# media side) on free loopback ports, plays the first channel live for 5 s
# into an H.264 file, stops both and checks what ffprobe reads in the file.
# One line per step; the last line says whether the demo worked.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/demo}
# DEMO_CODEC=h265: the test server sends H.265 (x265enc, from
# gstreamer1.0-plugins-bad) and the example writes a .h265 file.
CODEC=${DEMO_CODEC:-h264}
case "$CODEC" in
    h264) probed=h264 codec_name=H.264 ;;
    h265) probed=hevc codec_name=H.265 ;;
    *) echo "DEMO_CODEC is h264 or h265" >&2; exit 2 ;;
esac
OUT=${DEMO_OUTPUT:-$BUILD/demo.$CODEC}
SECONDS_TO_PLAY=${DEMO_SECONDS:-5}

step=starting
work=$(mktemp -d)
pids=()
finish() {
    local status=$?
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
        echo "demo FAILED while $step (exit $status)"
    fi
    exit "$status"
}
trap finish EXIT

say() { echo "demo: $*"; }

# DEMO_BUILD=0 uses what BUILD_DIR already holds (the test of this script).
if [ "${DEMO_BUILD:-1}" != 0 ]; then
    step="installing packages"
    say "checking the packages it needs (scripts/deps.sh build demo)"
    scripts/deps.sh build demo
    mkdir -p "$BUILD"
    step="configuring the build (log: $BUILD/demo-build.log)"
    say "configuring $BUILD (Release, tests off)"
    if ! cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMA_TESTS=OFF >"$BUILD/demo-build.log" 2>&1; then
        tail -n 30 "$BUILD/demo-build.log"
        exit 1
    fi
    step="building (log: $BUILD/demo-build.log)"
    say "building the library, tools/devsim and examples/realplay (about a minute the first time)"
    if ! cmake --build "$BUILD" --target devsim_cli realplay_example >>"$BUILD/demo-build.log" 2>&1; then
        grep -E 'error|FAILED' "$BUILD/demo-build.log" | head -n 30
        exit 1
    fi
fi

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

step="starting the test device"
"$BUILD/tools/devsim/devsim" --port 0 >"$work/devsim.out" 2>&1 &
pids+=($!)
rpc=$(wait_port "$work/devsim.out" '^devsim listening on 127\.0\.0\.1:([0-9]+)$')
say "test device (tools/devsim) listens on 127.0.0.1:$rpc"

# The path and query the library builds for the first channel (0), main
# stream. One slice per picture: the encoder's default cuts each picture in
# slices and repeats SPS/PPS before each slice of a key picture, which
# ffprobe counts as pictures of their own (more frames than were played).
step="starting the RTSP test server"
/usr/bin/python3 tools/gstrtsp/serve.py --port 0 --codec "$CODEC" --no-audio --single-slice \
    --mount '/cam/realmonitor?channel=1&subtype=0&proto=Private3' >"$work/rtsp.out" 2>"$work/rtsp.err" &
pids+=($!)
rtsp=$(wait_port "$work/rtsp.out" '^ready ([0-9]+)$') || { cat "$work/rtsp.err" >&2; exit 1; }
say "RTSP test server (tools/gstrtsp/serve.py) listens on 127.0.0.1:$rtsp"

step="playing the live stream"
say "logging in and playing channel 0 for $SECONDS_TO_PLAY s into $OUT"
"$BUILD/examples/realplay/realplay_example" 127.0.0.1 "$rpc" admin admin123 "$rtsp" 0 0 \
    "$SECONDS_TO_PLAY" "$OUT" >"$work/realplay.out" 2>"$work/realplay.err" \
    || { cat "$work/realplay.out" "$work/realplay.err" >&2; exit 1; }
sed 's/^/  /' "$work/realplay.out"
written=$(sed -nE 's/^wrote ([0-9]+) frames.*/\1/p' "$work/realplay.out")
# The example names the file after the codec it found.
OUT=$(sed -nE 's/^wrote [0-9]+ frames, [0-9]+ bytes of [^ ]+ to (.*)$/\1/p' "$work/realplay.out")

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
step="reading the file with ffprobe"
say "ffprobe reads $OUT:"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 "$OUT")
sed 's/^/  /' <<<"$probe"
codec=$(sed -n 's/^codec_name=//p' <<<"$probe")
read_frames=$(sed -n 's/^nb_read_frames=//p' <<<"$probe")
size=$(sed -n 's/^width=//p' <<<"$probe")x$(sed -n 's/^height=//p' <<<"$probe")
if [ "$codec" != "$probed" ] || [ "${read_frames:-0}" = 0 ]; then
    echo "ffprobe finds no $codec_name video in $OUT" >&2
    exit 1
fi
if [ "$read_frames" != "$written" ]; then
    echo "the example wrote $written frames, ffprobe reads $read_frames" >&2
    exit 1
fi
step=done
echo "demo worked: $written $codec_name frames ($size) played live through the library; ffprobe reads the same $read_frames"
