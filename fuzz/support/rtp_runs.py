"""RTP runs for the seeds of the RTP targets: H.264 / H.265 frames of a
single-unit slice, a fragmented slice and a single-unit slice, with the
start packets of some fragmented units broken."""
import struct


def fu_run(h265, frames=12, pieces=4, big=-1, big_pieces=0, broken=None, pt=96):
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
            p = struct.pack('>BBHII', 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x0BADCAFE) + payload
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
