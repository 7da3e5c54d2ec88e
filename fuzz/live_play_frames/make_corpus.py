#!/usr/bin/env python3
"""Seeds of the live play target: byte 0 picks the video encoding (0 H.264,
1 H.265, 2 JPEG, 3 MPEG-4, 4 MP2T), then packets behind 16-bit lengths: the
format fixtures (their first packets) and runs of fragmented units, whole
and with broken start packets."""
import os, struct, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'support'))
from rtp_runs import fu_run, breakers

fixtures = os.path.join(here, '..', '..', 'tests', 'streamsvr', 'format', 'fixtures')

def hex_packets(name, count):
    return [bytes.fromhex(l.strip()) for l in open(os.path.join(fixtures, name)) if l.strip()][:count]

def rec(b):
    return struct.pack('>H', len(b)) + b

out = os.path.join(here, 'corpus')
os.makedirs(out, exist_ok=True)

def write(name, video, packets):
    data = bytes([video]) + b''.join(rec(p) for p in packets[:200])
    open(os.path.join(out, name), 'wb').write(data[:65536])

write('h264_fixture', 0, hex_packets('e2e_h264.rtp.hex', 60))
write('h265_fixture', 1, hex_packets('h265.rtp.hex', 60))
write('jpeg_fixture', 2, hex_packets('rx_jpeg420.rtp.hex', 60))
write('mpeg4_fixture', 3, hex_packets('rx_mpeg4.rtp.hex', 60))
write('mp2t_fixture', 4, hex_packets('mp2t.rtp.hex', 60))
for h265 in (False, True):
    codec = 'h265' if h265 else 'h264'
    write('fu_%s' % codec, int(h265), fu_run(h265))
    write('fu_%s_stray' % codec, int(h265), fu_run(h265, broken=breakers['stray']))
    write('fu_%s_csrc' % codec, int(h265), fu_run(h265, broken=breakers['csrc']))
