#!/usr/bin/env bash
# Installs the Debian 12 packages a group of tasks needs; what is installed
# already is left alone, so a second run changes nothing.
#
#   scripts/deps.sh GROUP...
#
# Groups:
#   build  compiler, CMake, Ninja, pkg-config and the library's dependencies
#   demo   the demo's peers: ffprobe and GStreamer's RTSP server for /usr/bin/python3
#   test   the test build's libraries and the tests' peers (tshark, Apache, VLC, ...)
#   bench  Google Benchmark and the media benchmarks' peers (ffmpeg, GStreamer's
#          RTSP server and clients)
#   fuzz   clang and its sanitizer runtimes (libFuzzer)
#
# Installing takes root: run as another user it names what is missing and the
# command that installs it, and exits 1. Without dpkg and apt-get it only
# lists the packages and exits 0.
set -euo pipefail

declare -A GROUP=(
  [build]="cmake ninja-build g++ pkg-config libssl-dev libjsoncpp-dev"
  [demo]="ffmpeg python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-ugly"
  [test]="libgtest-dev libgmock-dev openssl ffmpeg tshark apache2 iproute2
          python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
          vlc-bin vlc-plugin-base"
  [bench]="libbenchmark-dev libavformat-dev libavcodec-dev ffmpeg
           python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
           gstreamer1.0-plugins-ugly gstreamer1.0-tools"
  [fuzz]="clang libclang-rt-14-dev"
)

if [ $# -eq 0 ]; then
  echo "usage: $0 GROUP... (groups: ${!GROUP[*]})" >&2
  exit 2
fi

wanted=()
for g in "$@"; do
  if [ -z "${GROUP[$g]+set}" ]; then
    echo "$0: unknown group '$g' (groups: ${!GROUP[*]})" >&2
    exit 2
  fi
  # shellcheck disable=SC2206
  wanted+=(${GROUP[$g]})
done
# One name per package, in first-seen order.
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++')

# Elsewhere the packages cannot be checked: the caller goes on, and the
# build names what it does not find.
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "$0: not a Debian system, packages not checked; these Debian packages (or their equivalents) are needed:" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: missing packages: ${missing[*]}" >&2
  echo "  install them as root with:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "installing ${#missing[@]} packages with apt-get (minutes on a fresh machine): ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq && apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "$0: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
