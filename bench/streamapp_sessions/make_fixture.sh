#!/usr/bin/env bash
# Regenerates h264_1080p.rtp.hex, the stream the session benchmark's device
# serves: one second of 1080p H.264 (25 frames, one key frame) as RTP
# packets of at most 1400 bytes, one packet per line in hex. Needs ffmpeg.
set -euo pipefail
cd "$(dirname "$0")"
port=$((30000 + RANDOM % 20000))
/usr/bin/python3 - "$port" >h264_1080p.rtp.hex <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(3)
try:
    while True:
        sys.stdout.write(s.recv(65536).hex() + "\n")
except socket.timeout:
    pass
PY
sleep 0.5
ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 1 -c:v libx264 \
  -preset veryfast -crf 36 -g 25 -bf 0 -f rtp "rtp://127.0.0.1:$port?pkt_size=1400"
wait
echo "h264_1080p.rtp.hex: $(wc -l <h264_1080p.rtp.hex) packets"
