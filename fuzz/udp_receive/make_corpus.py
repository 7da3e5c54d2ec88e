#!/usr/bin/env python3
"""Seeds of the UDP receive target: byte 0 picks the track (0 H.264, 1 H.265,
2 PCMU, 3 MP2T) and the filters; then datagrams
behind 16-bit lengths. Runs of fragmented units (whole, with broken start
packets), the H.264 fixture with the
SSRC filter, PCMU, and one datagram of '$' units of three streams."""
import os, struct, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'support'))
from rtp_runs import fu_run, breakers

fixtures = os.path.join(here, '..', '..', 'tests', 'streamsvr', 'format', 'fixtures')
packets = [bytes.fromhex(l.strip()) for l in open(os.path.join(fixtures, 'e2e_h264.rtp.hex')) if l.strip()][:40]

def rec(b):
    return struct.pack('>H', len(b)) + b

out = os.path.join(here, 'corpus')
os.makedirs(out, exist_ok=True)

def write(name, head, datagrams):
    open(os.path.join(out, name), 'wb').write(bytes(head) + b''.join(rec(d) for d in datagrams))

for h265 in (False, True):
    codec, track, pt = ('h265', 1, 97) if h265 else ('h264', 0, 96)
    write('fu_%s' % codec, [track | 8], fu_run(h265, pt=pt))
    for name in ('short', 'csrc', 'stray'):
        write('fu_%s_%s' % (codec, name), [track], fu_run(h265, broken=breakers[name], pt=pt))
write('h264_fixture_ssrc', [4], packets)
write('pcmu', [2], [struct.pack('>BBHII', 0x80, 0x80, i, i * 160, 7) + b'\x55' * 160 for i in range(6)])
loop = bytes.fromhex('249a00101060809b000000000000002b3344419a001000108060006800003311440041004122009a001000108060'
                     '35353535001000003644419a0010')
write('units_of_three_streams', [0], [loop])
