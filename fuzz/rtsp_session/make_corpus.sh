#!/usr/bin/env bash
# Writes the seeds of whole exchanges: bytes 0-1 the cuts of the first
# piece, then the device's answers, one piece per request, cut at
# "\n--next--\n". The other corpus files are grown inputs.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, struct
NEXT = b"\n--next--\n"
sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n"
       b"m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n")
def ans(cseq, extra=b"", body=b"", status=b"200 OK"):
    head = b"RTSP/1.0 " + status + b"\r\nCSeq: " + str(cseq).encode() + b"\r\n" + extra
    if body:
        head += b"Content-Type: application/sdp\r\nContent-Length: " + str(len(body)).encode() + b"\r\n"
    return head + b"\r\n" + body
def rtp(seq, ts, payload, marker=True, pt=96, channel=0):
    p = struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq, ts, 0x1234) + payload
    return b"$" + bytes([channel]) + struct.pack(">H", len(p)) + p
opts = ans(1, b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n")
desc = ans(2, b"Content-Base: rtsp://127.0.0.1:554/live/\r\n", sdp)
setup0 = ans(3, b"Session: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=00001234\r\n")
setup1 = ans(4, b"Session: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")
play = ans(5, b"Session: 12345678\r\nRange: npt=0.000-\r\n"
              b"RTP-Info: url=rtsp://127.0.0.1:554/live/trackID=0;seq=1;rtptime=0,"
              b"url=rtsp://127.0.0.1:554/live/trackID=1;seq=1;rtptime=0\r\n")
media = (rtp(1, 0, b"\x67\x42\x00\x1f\xe9\x40") + rtp(2, 0, b"\x68\xce\x38\x80") +
         rtp(3, 0, b"\x7c\x85" + b"\x11" * 40, False) + rtp(4, 0, b"\x7c\x45" + b"\x22" * 40) +
         rtp(1, 160, b"\xff" * 160, True, 0, 2))
fileover = (b"GET_PARAMETER rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 9\r\nContent-Type: text/parameters\r\n"
            b"Content-Length: 18\r\n\r\nOffLine:File Over\n")
digest = (b"RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n")
seeds = {
    "exchange_play": b"\x00\x00" + NEXT.join([opts, desc, setup0, setup1, play + media, fileover]),
    "exchange_cut_options": b"\x20\xa0" + NEXT.join([opts, desc, setup0, setup1, play]),
    "exchange_setup_401": b"\x00\x00" + NEXT.join([opts, desc, digest, ans(4, b"Session: 1\r\n"
                          b"Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), setup1.replace(b"CSeq: 4", b"CSeq: 5"),
                          play.replace(b"CSeq: 5", b"CSeq: 6")]),
    "exchange_setup_refused": b"\x00\x00" + NEXT.join([opts, desc, ans(3, status=b"461 Unsupported Transport")]),
    "exchange_play_unknown_track": b"\x00\x00" + NEXT.join([opts, desc, setup0, setup1,
                          play.replace(b"trackID=1;", b"trackID=7;")]),
    "exchange_play_then_keepalive": b"\x00\x00" + NEXT.join([opts, desc, setup0, setup1, play, ans(6), ans(7)]),
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
