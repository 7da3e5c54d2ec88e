#!/usr/bin/env bash
# Writes the seed corpus: byte 0 the road (0-2 RTP in, 3-6 own frames in),
# byte 1 role and track, the SDP, then length-prefixed packets (own frames
# taken from ../ov_transformat/corpus when present).
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, struct, glob
N = b"\n--next--\n"
sdp = (b"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
       b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9puAgICBA=,aM48gA==\r\na=control:trackID=0\r\n"
       b"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
       b"a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1190;sizelength=13;indexlength=3\r\na=control:trackID=1\r\n")
sdp_mp4 = (b"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 config=000001B001\r\n"
           b"m=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\n")
def rtp(seq, ts, payload, marker=1, pt=96):
    return struct.pack(">BBHII", 0x80, (marker << 7) | pt, seq, ts, 0x1234) + payload
def packets(*ps):
    return b"".join(struct.pack(">H", len(p)) + p for p in ps)
nal_sps = b"\x67\x42\x00\x1e\x95\xa8\x28\x0f\x69\xb8\x08\x08\x08\x10"
nal_idr = b"\x65\x88\x84" + bytes(range(40))
fu_a = [b"\x7c\x85" + bytes(range(30)), b"\x7c\x05" + bytes(range(30, 60)), b"\x7c\x45" + bytes(range(60, 90))]
h264 = packets(rtp(1, 3000, nal_sps, 0), rtp(2, 3000, nal_idr), rtp(3, 6000, fu_a[0], 0), rtp(4, 6000, fu_a[1], 0), rtp(5, 6000, fu_a[2]))
aac = packets(rtp(7, 1024, b"\x00\x10\x00\x40" + bytes(8), 1, 97))
own = []
for f in sorted(glob.glob("../ov_transformat/corpus/*")):
    own.append(open(f, "rb").read()[1:])
seeds = {
    "rtp_own_h264": b"\x00\x00" + sdp + N + h264,
    "rtp_raw_h264": b"\x01\x00" + sdp + N + h264,
    "rtp_own_aac": b"\x00\x02" + sdp + N + aac,
    "rtp_ownframes": b"\x02\x00" + sdp + N + h264,
    "rtp_mpeg4_role1": b"\x01\x01" + sdp_mp4 + N + packets(rtp(1, 0, b"\x00\x00\x01\xb6" + bytes(20))),
    "ov_rtp": b"\x03\x00" + sdp + N + packets(*own),
    "ov_rtp_own": b"\x04\x00" + sdp + N + packets(*own),
    "ov_ts_rtp": b"\x05\x00" + sdp + N + packets(*own),
    "ov_interleave": b"\x06\x00" + sdp + N + packets(*own),
    "no_sdp": b"\x03\x00" + N + packets(*own[:1]),
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
