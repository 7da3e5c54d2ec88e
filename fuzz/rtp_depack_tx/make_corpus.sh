#!/usr/bin/env bash
# Seeds of the depacketiser target: the payloads of a few ffmpeg RTP
# fixture frames, each behind its 16-bit length.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os
fx = "../../tests/streamsvr/format/fixtures/"
os.makedirs("corpus", exist_ok=True)
def packets(name, count):
    out = []
    for line in open(fx + name):
        line = line.strip()
        if line:
            p = bytes.fromhex(line)
            out.append(p[12:])
        if len(out) == count:
            break
    return out
def seed(name, selector, ext, payloads):
    b = bytes([selector, ext])
    for p in payloads:
        b += len(p).to_bytes(2, "big") + p
    open("corpus/" + name, "wb").write(b)
seed("mpeg4", 0, 0, packets("rx_mpeg4.rtp.hex", 4))
seed("jpeg420", 1, 0, packets("rx_jpeg420.rtp.hex", 7))
seed("jpeg422", 1, 0, packets("rx_jpeg422.rtp.hex", 9))
seed("aac", 2, 2, packets("rx_aac.rtp.hex", 2))
seed("aac_one", 2, 2, packets("rx_aac_d0.rtp.hex", 3))
seed("mpa", 3, 0, packets("rx_mpa.rtp.hex", 1))
seed("vorbis", 4, 0, [bytes.fromhex("abcdef010003112233")])
seed("private", 5, 0, [bytes(20), bytes(5)])
seed("raw", 6, 0, packets("rx_pcmu.rtp.hex", 2))
seed("vorbis_config", 7, 0, [bytes.fromhex("00000001123456001502030 2aabbccddeef1f2f3f4".replace(" ", ""))])
seed("jpeg_tables_q200", 8, 0, [bytes.fromhex("0000000001c82819") + bytes.fromhex("00000080") + bytes(range(128)) + bytes(50)])
PY
ls corpus | wc -l
