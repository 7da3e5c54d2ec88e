#!/usr/bin/env bash
# Writes the seed corpus: byte 0 the client (0 GET, 1 GET with cookie,
# 2 upload, 3 heat map), bytes 1-2 the cuts (n/256 of an answer), then the answers.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, json
NEXT = b"\n--next--\n"
ok = b"HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: text/plain\r\n\r\nresult=true"
digest = (b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="Login to 4L0123", qop="auth", '
          b'nonce="1398418930", opaque="5ccc069c403ebaf9f0171e9517f40e41"\r\nContent-Length: 0\r\n\r\n')
basic = b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="Device"\r\n\r\n'
desc = json.dumps({"Width": 4, "Height": 2, "Length": 16, "Type": "Temperature"}).encode()
heat = (b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n<script>var x;</script>\r\n" +
        desc + b"\r\n" + bytes(range(16)))
nested = (b"HTTP/1.1 200 OK\r\n\r\n</script>" +
          json.dumps({"Length": 4, "Info": {"Unit": "C"}}).encode() + b"\r\n" + b"\x01\x02\x03\x04")
chunked = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
           b"5\r\nhello\r\n6;ext=1\r\n world\r\nA\r\n0123456789\r\n0\r\n\r\n")
seeds = {
    "get_ok": b"\x00\x00\x00" + ok,
    "get_ok_bytewise": b"\x00\x10\x20" + ok,
    "get_chunked_7": b"\x00\x40\x80" + b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + b"x" * 40,
    "get_digest_retry": b"\x00\x05\x90" + digest + NEXT + ok,
    "get_basic_retry": b"\x00\x30\x00" + basic + NEXT + ok,
    "get_refused_twice": b"\x00\x00\x00" + digest + NEXT + digest,
    "get_no_length": b"\x00\x60\xc0" + b"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody without length",
    "get_failed_body": b"\x00\x00\x00" + b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nfailed!<h1>no</h1>..",
    "get_404": b"\x00\x00\x00" + b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
    "get_302_plain": b"\x00\x00\x00" + b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\n\r\n",
    "http_ok": b"\x01\x70\x00" + ok,
    "http_digest_retry": b"\x01\x00\x00" + digest + NEXT + ok,
    "post_ok": b"\x02\x00\x00" + ok,
    "post_digest_retry": b"\x02\x22\x44" + digest + NEXT + ok,
    "get_chunked": b"\x00\x00\x00" + chunked,
    "get_chunked_pieces": b"\x00\x31\x9a" + chunked,
    "http_chunked_trailer": b"\x01\x50\x00" + b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            b"3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n",
    "post_chunked_after_digest": b"\x02\x00\x40" + digest + NEXT + chunked,
    "get_digest_tokens": b"\x00\x00\x00" + b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
                         b"WWW-Authenticate: Digest realm=dev, nonce=abc, qop=auth\r\n\r\n" + NEXT + ok,
    "get_digest_escaped": b"\x00\x00\x00" + b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="a\\"b", '
                          b'nonce="n"\r\n\r\n' + NEXT + ok,
    "heat_map": b"\x03\x00\x00" + heat,
    "heat_map_pieces": b"\x03\x50\xd0" + heat,
    "heat_map_nested": b"\x03\x00\x00" + nested,
    "heat_map_refused": b"\x03\x00\x00" + b"HTTP/1.1 401 Unauthorized\r\n\r\n",
    "heat_map_302_plain": b"\x03\x00\x00" + b"HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n",
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    if os.path.exists(os.path.join("corpus", name)):
        continue
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
