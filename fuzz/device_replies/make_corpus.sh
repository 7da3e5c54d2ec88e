#!/usr/bin/env bash
# Writes the seed corpus: byte 0 the call, byte 1 the buffer size / 16, then
# reply and attachment pairs.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, json
N = b"\n--next--\n"
def pairs(*items):
    out = []
    for reply, att in items:
        out.append(json.dumps(reply).encode())
        out.append(att)
    return N.join(out)
pic = bytes(range(256)) * 4
seeds = {
    "bmp": b"\x00\x00" + pairs(({"result": 5}, b""), ({"result": True, "params": {"width": 16, "height": 16}}, pic)),
    "bmp_no_instance": b"\x00\x00" + pairs(({"result": 0}, b"")),
    "bmp_no_size": b"\x00\x00" + pairs(({"result": 5}, b""), ({"result": True, "params": {"width": 0}}, pic)),
    "gain_map": b"\x01\x40" + pairs(({"result": True, "params": {"length": 512, "fileName": "gain_0.bin"}}, pic[:512])),
    "gain_map_short": b"\x01\x10" + pairs(({"result": True, "params": {"length": 512, "fileName": "g"}}, pic[:100])),
    "gain_map_long_name": b"\x01\x40" + pairs(({"result": True, "params": {"length": 8, "fileName": "n" * 90}}, pic[:8])),
    "nuc_raw": b"\x02\x40" + pairs(({"result": True, "params": {"dataInfo": {"Length": 1024, "Width": 32, "Height": 16}}}, pic)),
    "nuc_raw_negative": b"\x02\x40" + pairs(({"result": True, "params": {"dataInfo": {"Length": -4, "Width": "x"}}}, pic[:4])),
    "heat_maps": b"\x03\x00" + pairs(({"result": True, "params": {"dataInfo": {"Length": 256, "Width": 16, "Height": 8}}}, pic[:256])),
    "heat_maps_empty": b"\x03\x00" + pairs(({"result": True, "params": {"dataInfo": {"Length": 0}}}, b"")),
    "temper_correction": b"\x04\x00" + pairs(({"result": True, "params": {"FileName": "corr.dat"}}, pic[:64])),
    "upgrade_state": b"\x05\x00" + pairs(({"result": 7}, b""), ({"result": True, "params": {"State": "Upgrading", "Progress": 40}}, b"")),
    "upgrade_failed": b"\x05\x00" + pairs(({"result": 7}, b""), ({"result": True, "params": {"State": "Invalid", "Progress": "x"}}, b"")),
    "not_json": b"\x02\x10" + b"{\"result\":tru" + N + b"abc",
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
