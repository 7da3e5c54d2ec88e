#!/usr/bin/env bash
# Writes the seed corpus: the device's login replies in order, cut at
# "\n--next--\n" (first step, second step, then both again on port 5000).
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import json, os
NEXT = "\n--next--\n"
challenge = {"result": False, "error": {"code": 401}, "session": 7,
             "params": {"encryption": "Default", "realm": "Login to X", "random": "1620841139"}}
def refused(reason, code=1):
    r = {"result": False, "error": {"code": code}}
    if reason is not None:
        r["params"] = {"error": reason}
    return r
seeds = {
    "password_not_valid": [challenge, refused("PasswordNotValid")] * 2,
    "user_not_valid": [challenge, refused("UserNotValidt")] * 2,
    "locked": [challenge, refused("HasBeenLocked")] * 2,
    "black_list": [challenge, refused("InBlackList")] * 2,
    "code_486": [challenge, refused(None, 486)] * 2,
    "other_reason": [challenge, refused("Busy")] * 2,
    "reason_not_text": [challenge, {"result": False, "error": {"code": 1}, "params": {"error": 5}}] * 2,
    "first_refused_outright": [refused("InBlackList", 268632079)] * 2,
    "challenge_code_1003000f": [dict(challenge, error={"code": 0x1003000F}), refused("PasswordNotValid")] * 2,
    "second_try_succeeds": [challenge, refused("PasswordNotValid"), challenge,
                            {"result": True, "params": {"keepAliveInterval": 60}}],
    "first_step_succeeds": [{"result": True, "session": 9, "params": {"keepAliveInterval": 60}}],
    "basic_challenge": [dict(challenge, params={"encryption": "Basic", "realm": "r", "random": "1"}),
                        refused("PasswordNotValid")] * 2,
}
os.makedirs("corpus", exist_ok=True)
for name, replies in seeds.items():
    with open(os.path.join("corpus", name), "w") as f:
        f.write(NEXT.join(json.dumps(r) for r in replies))
with open(os.path.join("corpus", "not_json"), "w") as f:
    f.write("{\"result\": tr" + NEXT + "[1,2" + NEXT + "null")
PY
