#!/usr/bin/env python3
"""Seeds of the RTP stream decoder target: records of a 16-bit length and
one input, built from the H.264 fixture as single and '$'-interleaved
packets, with a cut unit and a short '$' buffer."""
import os, struct

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, '..', '..', 'tests', 'streamsvr', 'format', 'fixtures')
packets = [bytes.fromhex(l.strip()) for l in open(os.path.join(fixtures, 'e2e_h264.rtp.hex')) if l.strip()][:12]

def rec(b):
    return struct.pack('>H', len(b)) + b

def dollar(ps):
    return b''.join(b'$\x00' + struct.pack('>H', len(p)) + p for p in ps)

out = os.path.join(here, 'corpus')
os.makedirs(out, exist_ok=True)
for name, mode, body in [
    ('h264_own', 0x00, b''.join(rec(p) for p in packets)),
    ('h264_raw', 0x08, b''.join(rec(p) for p in packets)),
    ('h264_packets', 0x10, b''.join(rec(p) for p in packets)),
    ('h264_dollar', 0x00, b''.join(rec(dollar([p])) for p in packets)),
    ('h264_dollar_pairs', 0x00, b''.join(rec(dollar(packets[i:i + 2])) for i in range(0, len(packets), 2))),
    ('dollar_cut', 0x00, rec(dollar(packets[:1])[:-5]) + rec(b'$\x00\x00')),
    ('pcmu', 0x03, b''.join(rec(bytes([0x80, 0x00, 0, i, 0, 0, 1, i * 160 & 0xFF, 0, 0, 0, 1]) + b'\x55' * 160)
                            for i in range(4))),
]:
    open(os.path.join(out, name), 'wb').write(bytes([mode, 0x22]) + body)
