#!/usr/bin/env bash
# Writes the seed operation lists of the ape_items fuzz target (its header
# gives the format): fields and custom items of every kind, pictures kept,
# reordered and added, and an artwork plan given as JSON text.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/ape_items"
mkdir -p "$out"
python3 - "$out" <<'PY'
import base64, struct, sys
out = sys.argv[1]

def key(k):
    return bytes([len(k)]) + k.encode()

def insert(k, value, kind=0, read_only=False):
    op = (kind << 2) | (0x20 if read_only else 0)
    return bytes([op]) + key(k) + struct.pack(">H", len(value)) + value

def remove(k):
    return bytes([2]) + key(k)

def artwork(plan, payload=b""):
    return bytes([3 | (plan << 2)]) + payload

png = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 16, 16)
       + b"\x08\x02\x00\x00\x00" + b"\x42" * 8)
gif = b"GIF89a\x01\x00\x01\x00\x00\x00\x00"

seeds = {
    "fields.bin": b"\x00" + insert("Title", b"A\x00B") + insert("Artist", b"x")
    + insert("KaraokeProvider", b"kp") + insert("Link", b"a\x00b", kind=2)
    + insert("Blob", b"\x00\xff", kind=1) + insert("TITLE", b"C") + remove("title")
    + insert("Year", b"2001", read_only=True),
    "pictures.bin": b"\x00" + insert("Cover Art (Front)", b"front\x00" + png, kind=1)
    + insert("Cover Art (Back)", b"\x00" + gif, kind=1) + insert("Title", b"T")
    + artwork(1, b"\x83") + artwork(3, b"\x05\x10\x02ab") + artwork(2, b"\x00\x03new"),
    "read_only.bin": b"\x01" + insert("cover art (front)", b"f\x00" + png, kind=1)
    + artwork(1, b"\x01") + artwork(1, b"\x00"),
}
plan = ('[{"mime":"image/png","type":3,"description":"d","data":"%s"}]'
        % base64.b64encode(png).decode()).encode()
seeds["artwork_json.bin"] = b"\x00" + artwork(0, struct.pack(">H", len(plan)) + plan)
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
PY
