#!/usr/bin/env python3
"""Seeds of the RTP stream decoder target: records of a 16-bit length and
one input, built from the H.264 fixture as single and '$'-interleaved
packets, with a cut unit and a short '$' buffer; and H.264 / H.265 runs of
fragmented units whose start packets are broken (short, CSRC list,
extension or padding past the end, a stray datagram after them), or a unit
past the decoder's packet limit."""
import os, struct, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from rtp_runs import fu_run, breakers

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


for h265 in (False, True):
    codec = 'h265' if h265 else 'h264'
    for name, b in breakers.items():
        run = fu_run(h265, broken=b)
        open(os.path.join(out, 'fu_%s_%s' % (codec, name)), 'wb').write(
            bytes([0x08 | (1 if h265 else 0), 0x23]) + b''.join(rec(p) for p in run))
    run = fu_run(h265, frames=6, big=3, big_pieces=2100)
    open(os.path.join(out, 'fu_%s_past_limit' % codec), 'wb').write(
        bytes([0x08 | (1 if h265 else 0), 0x23]) + b''.join(rec(p) for p in run))

# One '$' buffer of units of three streams, each opening a frame by its time
# stamp: every frame taken must not re-feed the units before it.
loop = bytes.fromhex('249a00101060809b000000000000002b3344419a001000108060006800003311440041004122009a001000108060'
                     '35353535001000003644419a0010')
open(os.path.join(out, 'units_of_three_streams'), 'wb').write(bytes([0x00, 0x22]) + rec(loop))
