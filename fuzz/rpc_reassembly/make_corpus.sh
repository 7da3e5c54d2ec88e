#!/usr/bin/env bash
# Writes the seed corpus: byte 0 = count-1 of the read-size bytes behind it
# (0 whole buffer, 1..191 bytes, 192.. multiples of 256), then a stream.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import struct, os, glob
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
def reads(*sizes):
    return bytes([len(sizes) - 1]) + bytes(sizes)
ka = b'{ "id" : 7, "method" : "global.keepAlive", "params" : { "timeout" : 30 }, "session" : 305419896 }\n'
seeds = {
    "keepalive": reads(1) + message(ka),
    "keepalive_bytewise": reads(1) + message(ka) * 2,
    "keepalive_mixed": reads(1, 7, 31, 0) + message(ka) * 3,
    "two_messages": reads(207) + message(b'{"id":1,"result":true}') + message(b'{"method":"n","callback":5}', b"pic"),
    "attachment": reads(0) + message(b'{"id":2}', bytes(range(256)) * 12, size=1024),
    "attachment_split": reads(33, 193, 5) + message(b'{"id":2}', bytes(range(256)) * 8, size=700),
    "small_packets": reads(31) + message(b'{"id":3,"params":{"a":[1,2.5,"x"]}}', b"abc" * 50, size=40),
    "wrong_magic": reads(193) + hdr(0, 2, 2, 0, magic=b"OVIX") + b"{}" + message(b"{}"),
    "too_large": reads(193) + hdr(0, 0, 2, 0x20000001) + message(b"{}"),
    "index_one": reads(193) + hdr(1, 2, 2, 0) + b"{}",
    "totals_differ": reads(3) + hdr(0, 1, 2, 0) + b"{" + hdr(1, 1, 3, 0) + b"}",
    "too_much": reads(193) + hdr(0, 1, 2, 0) + b"{" + hdr(1, 5, 2, 0) + b"}xxxx",
    "empty_body": reads(32) + hdr(0, 3, 0, 3) + b"abc" + message(b'{"id":4}'),
    "empty_packets": reads(32) + hdr(0, 0, 2, 0) + hdr(1, 0, 2, 0) + hdr(2, 2, 2, 0) + b"{}",
    "bad_json": reads(193) + message(b'{"id":') + message(b'{"id":5}'),
    "garbage": reads(3) + b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
}
os.makedirs("corpus", exist_ok=True)
for old in glob.glob("corpus/*"):
    if not os.path.basename(old).startswith("regress_"):
        os.remove(old)
for name, data in seeds.items():
    assert len(data) <= 8192, name
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
