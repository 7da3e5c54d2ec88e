#!/usr/bin/env bash
# Seeds of the packetiser target from the send-side fixtures: one frame per
# encode type, behind the 3-byte selector.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, re
fx = "../../tests/streamsvr/format/fixtures/"
os.makedirs("corpus", exist_ok=True)
def seed(name, enc, ftype, flags, frame):
    open("corpus/" + name, "wb").write(bytes([enc, ftype, flags]) + frame)
h264 = open(fx + "tx_h264.h264", "rb").read()
aud = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x09", h264)]
seed("h264_idr", 1, 0, 0, h264[aud[0] + 6:aud[1]])
seed("h264_p", 1, 1, 2, h264[aud[1] + 6:aud[2]])
hevc = open(fx + "tx_h265.hevc", "rb").read()
seed("h265_idr", 7, 0, 0, hevc[:9000])
jpg = open(fx + "tx_jpeg420.mjpeg", "rb").read()
seed("jpeg", 3, 0, 2, jpg[:jpg.find(b"\xff\xd9") + 2])
adts = open(fx + "tx_aac.adts", "rb").read()
n = ((adts[3] & 3) << 11) | (adts[4] << 3) | (adts[5] >> 5)
seed("aac", 14, 2, 0, adts[:n])
seed("l16", 16, 2, 0, bytes(range(200)))
seed("mpa", 12, 2, 0, open(fx + "rx_mpa.mp2", "rb").read()[:2000])
seed("mpeg4", 2, 0, 0, b"\x00\x00\x01\xb0\x01\x00\x00\x01\xb5\x89" + b"\x00\x00\x01\xb6\x10" + bytes(3000))
seed("assist", 5, 1, 0, bytes(2000))
seed("ts", 4, 1, 4, b"\x47" + bytes(187) * 1)
PY
ls corpus | wc -l
