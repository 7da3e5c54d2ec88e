#!/usr/bin/env python3
"""Seeds of the RTP stream decoder target: records of a 16-bit length and
one input, built from the H.264 fixture as single and '$'-interleaved
packets, with a cut unit and a short '$' buffer; and H.264 / H.265 runs of
fragmented units whose start packets are broken (short, CSRC list,
extension or padding past the end, a stray datagram after them), or a unit
past the decoder's packet limit."""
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


def fu_run(h265, frames=12, pieces=4, big=-1, big_pieces=0, broken=None):
    """Each frame: a single-unit slice, a fragmented slice, a single-unit slice."""
    out, seq, serial = [], 1000, 0
    for f in range(frames):
        ts = 3000 * (f + 1)
        n = big_pieces if f == big else pieces
        units = []
        for size in (30, 48 * n + (2 if h265 else 1), 20):
            serial += 1
            head = bytes([(19 if f == 0 else 1) << 1, 1]) if h265 else bytes([0x65 if f == 0 else 0x41])
            body = bytes(1 + (serial * 31 + i * 7) % 254 for i in range(size - len(head) - 1))
            units.append(head + bytes([0xB8 if f == 0 else 0xE0]) + body)
        def pkt(marker, payload):
            nonlocal seq
            p = struct.pack('>BBHII', 0x80, (0x80 if marker else 0) | 96, seq & 0xFFFF, ts, 0x0BADCAFE) + payload
            seq += 1
            return p
        out.append(pkt(False, units[0]))
        u, hl = units[1], (2 if h265 else 1)
        for k in range(n):
            flags = (0x80 if k == 0 else 0) | (0x40 if k == n - 1 else 0)
            fu = (bytes([(u[0] & 0x81) | (49 << 1), u[1], flags | ((u[0] >> 1) & 0x3F)]) if h265
                  else bytes([(u[0] & 0xE0) | 28, flags | (u[0] & 0x1F)]))
            p = pkt(False, fu + u[hl + 48 * k: hl + 48 * (k + 1)])
            if k == 0 and f % 4 == 2 and broken:
                out.extend(broken(p))
            else:
                out.append(p)
        out.append(pkt(True, units[2]))
    return out

breakers = {
    'short': lambda p: [p[:8]],
    'csrc': lambda p: [bytes([p[0] | 0x0F]) + p[1:40]],
    'ext': lambda p: [bytes([p[0] | 0x10]) + p[1:12] + b'\xbe\xde\xff\xff' + p[12:]],
    'padding': lambda p: [bytes([p[0] | 0x20]) + p[1:-1] + b'\xff'],
    'stray': lambda p: [p, b'\x80\x60'],
}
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
