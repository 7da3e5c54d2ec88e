#!/usr/bin/env bash
# Writes the seed corpus: byte 0 the sendData calls (low 3 bits) and their
# size step (high bits), then the device's pieces cut at "\n--next--\n".
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, struct
NEXT = b"\n--next--\n"
ok = b"HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\n\r\n"
def block(payload, channel=0):
    return b"$" + bytes([channel]) + struct.pack(">I", len(payload)) + payload
def challenge(value):
    return b"HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nWWW-Authenticate: " + value + b"\r\n\r\n"
seeds = {
    "ok_then_audio": b"\x2b" + ok + block(b"\x01" * 160) + block(b"\x02" * 80, 1),
    "ok_audio_pieces": b"\x13" + ok + NEXT + block(b"abc") + NEXT + block(b"\x00" * 500)[:200] + NEXT +
                       block(b"\x00" * 500)[200:],
    "basic_retry": b"\x05" + challenge(b'Basic realm="talk"') + NEXT + ok + block(b"hi"),
    "digest_retry": b"\x0c" + challenge(b'Digest realm="talk", nonce="4f2a9c01", qop="auth", algorithm=MD5') +
                    NEXT + ok,
    "digest_across_lines": b"\x03" + b"HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nWWW-Authenticate: Digest realm=\"a\r\n"
                           b"X-Injected: 1\r\n\", nonce=\"n\"\r\n\r\n" + NEXT + ok,
    "refused_twice": b"\x01" + challenge(b'Basic realm="t"') + NEXT + challenge(b'Basic realm="t"'),
    "forbidden": b"\x02" + b"HTTP/1.1 403 Forbidden\r\n\r\n" + block(b"late"),
    "body_then_ok": b"\x04" + b"HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\nContent-Length: 5\r\n\r\nhello" + block(b"x" * 33),
    "zero_block": b"\x07" + ok + block(b"") + block(b"y"),
    "huge_length": b"\x01" + ok + b"$\x00\xff\xff\xff\xf0abc",
    "garbage": b"\x06" + b"\x00\x01garbage\r\n\r\n$$$$" + NEXT + ok,
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
