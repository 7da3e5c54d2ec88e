#!/usr/bin/env bash
# Writes the seed corpus: byte 0 the part (0/1 pushed messages and a call,
# 2 time replies, 3 login replies), then texts cut at "\n--next--\n".
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import os, json
N = b"\n--next--\n"
def j(v): return json.dumps(v).encode()
wifi = {"Code": "AroudWifiSearch", "Action": "Pulse", "Data": {"DevInfo": [
    {"Mac": "00:11:22:33:44:55", "SSID": "lab", "DevType": "Station", "Channel": 6, "LinkQuality": 70,
     "Authentication": "WPA", "DataEncryption": "AES(CCMP)", "EnterTime": "2024-01-01 10:00:00"}]}}
event = {"method": "client.notifyEventStream", "callback": 1, "params": {"SID": 77, "eventList": [wifi]}}
other = {"method": "client.notifyEventStream", "callback": 1, "params": {"SID": 77, "eventList": [{"Code": "VideoMotion"}, wifi]}}
stray = {"id": 999, "result": True, "session": 305419896}
unknown = {"method": "client.notifyEventStream", "callback": 5, "params": {"SID": 12}}
challenge = {"result": False, "error": {"code": 268632079, "message": "Component error: login challenge!"},
             "params": {"encryption": "Default", "realm": "Login to DevSim", "random": "1620841139", "mac": "x"}}
seeds = {
    "event": b"\x00" + j(event) + N + j({"result": True}),
    "event_packets": b"\x01" + j(event) + N + j(other) + N + j({"result": True, "params": {"a": 1}}),
    "stray_and_unknown": b"\x00" + j(stray) + N + j(unknown) + N + b"{not json" + N + j({"result": 3}),
    "no_event_list": b"\x00" + j({"method": "client.notifyEventStream", "callback": 1, "params": {"SID": 77}}) + N + j({"result": False, "error": {"code": 1}}),
    "call_only": b"\x00" + j({"result": True, "params": {"text": "x" * 600}}),
    "time": b"\x02" + j({"result": True, "params": {"time": "2024-05-06 07:08:09"}}) + N + j({"result": True}),
    "time_bad": b"\x02" + j({"result": True, "params": {"time": "2024-13-45 99:00:00"}}) + N + j({"result": False, "error": {"code": 5}}),
    "login_ok": b"\x03" + j({"result": True, "params": {"keepAliveInterval": 60}}),
    "login_challenge": b"\x03" + j(challenge) + N + j({"result": True, "params": {"keepAliveInterval": 30}}),
    "login_refused": b"\x03" + j(challenge) + N + j({"result": False, "error": {"code": 268632085}, "params": {"error": "PasswordNotValid"}}),
    "login_no_result": b"\x03" + j({"params": {"x": 1}}),
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
PY
