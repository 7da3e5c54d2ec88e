#!/usr/bin/env python3
"""Seeds of the stream encoder target: own frames (and bare payloads) of
the send-side H.264 and AAC fixtures for each destination and option set."""
import os, struct

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, '..', '..', 'tests', 'streamsvr', 'format', 'fixtures')
es = open(os.path.join(fixtures, 'tx_h264.h264'), 'rb').read()
aac = open(os.path.join(fixtures, 'tx_aac.adts'), 'rb').read()

def own(payload, ftype):
    ext = b'\x88' + struct.pack('<I', sum(struct.unpack_from('<%dI' % (len(payload) // 4), payload)) & 0xFFFFFFFF) + b'\0\0\0'
    total = 24 + len(ext) + len(payload) + 8
    h = bytearray(b'OVAV' + bytes([ftype, 0, 0, 0]) + struct.pack('<III', 0, total, 0) + b'\0\0' + bytes([len(ext), 0]))
    h[23] = sum(h[:23]) & 0xFF
    return bytes(h) + ext + payload + b'ovav' + struct.pack('<I', total)

first = es[:min(len(es), 6000)]
out = os.path.join(here, 'corpus')
os.makedirs(out, exist_ok=True)
seeds = {
    'rtp_own_i': bytes([0x00, 0x18, 0, 0]) + own(first, 0xFD),
    'rtp_whole': bytes([0x00, 0x19, 0, 0]) + own(first, 0xFD),
    'rtp_ext': bytes([0x00, 0x1E, 0, 0]) + own(first, 0xFD),
    'ts_raw': bytes([0x01, 0x00, 0, 0x08]) + first,
    'ts_aac': bytes([0x09, 0x00, 6, 0x78]) + aac[:2000],
    'ps_own': bytes([0x02, 0x18, 0, 0]) + own(first, 0xFD),
    'tsrtp_own': bytes([0x03, 0x18, 0, 0x38]) + own(first, 0xFD),
    'malformed': bytes([0x00, 0x18, 0, 0]) + b'OVAV' + b'\xfd' + b'\0' * 17 + b'\xff\0' + b'xyz',
}
for name, data in seeds.items():
    open(os.path.join(out, name), 'wb').write(data)
