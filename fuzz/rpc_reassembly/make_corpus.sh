#!/usr/bin/env bash
# Writes the seed corpus: byte 0 picks the read size, the rest is a stream.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import struct, os
def hdr(idx, plen, body, ext, magic=b"OVIP", session=0x12345678, rid=7, hlen=32):
    return struct.pack("<I4sIIIIII", hlen, magic, session, rid, plen, idx, body, ext)
def message(text, att=b"", size=32768):
    payload = text + att
    out, i, off = b"", 0, 0
    while True:
        n = min(size, len(payload) - off)
        out += hdr(i, n, len(text), len(att)) + payload[off:off + n]
        off += n; i += 1
        if off >= len(payload): return out
ka = b'{ "id" : 7, "method" : "global.keepAlive", "params" : { "timeout" : 30 }, "session" : 305419896 }\n'
seeds = {
    "keepalive": b"\x00" + message(ka),
    "keepalive_bytewise": b"\x00" + message(ka) * 2,
    "two_messages": b"\x06" + message(b'{"id":1,"result":true}') + message(b'{"method":"n","callback":5}', b"pic"),
    "attachment": b"\x05" + message(b'{"id":2}', bytes(range(256)) * 160),
    "small_packets": b"\x02" + message(b'{"id":3,"params":{"a":[1,2.5,"x"]}}', b"abc" * 50, size=40),
    "wrong_magic": b"\x04" + hdr(0, 2, 2, 0, magic=b"OVIX") + b"{}" + message(b"{}"),
    "too_large": b"\x04" + hdr(0, 0, 2, 0x20000001) + message(b"{}"),
    "index_one": b"\x04" + hdr(1, 2, 2, 0) + b"{}",
    "totals_differ": b"\x01" + hdr(0, 1, 2, 0) + b"{" + hdr(1, 1, 3, 0) + b"}",
    "too_much": b"\x04" + hdr(0, 1, 2, 0) + b"{" + hdr(1, 5, 2, 0) + b"}xxxx",
    "empty_body": b"\x03" + hdr(0, 3, 0, 3) + b"abc" + message(b'{"id":4}'),
    "empty_packets": b"\x03" + hdr(0, 0, 2, 0) + hdr(1, 0, 2, 0) + hdr(2, 2, 2, 0) + b"{}",
    "bad_json": b"\x04" + message(b'{"id":') + message(b'{"id":5}'),
    "garbage": b"\x01" + b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
