#!/usr/bin/env bash
# Writes the seeds of dff_relocation_fuzz: chapter tags (v2.3 and v2.4) with
# sound chunks and changes around the offsets and the 2^32 boundary.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus/dff_relocation
/usr/bin/python3 - <<'PY'
import struct

def syncsafe(n):
    return bytes((n >> (7 * (3 - i))) & 0x7F for i in range(4))

def frame(fid, body, version):
    size = syncsafe(len(body)) if version == 4 else struct.pack(">I", len(body))
    return fid + size + b"\0\0" + body

def tag(version, start, end):
    title = frame(b"TIT2", b"\0Part", version)
    chap = b"c1\0" + struct.pack(">IIII", 0, 1000, start, end) + title
    toc = b"toc\0" + bytes([3, 1]) + b"c1\0"
    area = (frame(b"TIT2", b"\0Song", version) + frame(b"CHAP", chap, version)
            + frame(b"CTOC", toc, version) + b"\0" * 8)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(area)) + area

def numbers(*values):
    return b"".join(struct.pack("<Q", v) for v in values)

near_limit = 1 << 63  # read as FF FF FF 00 plus the low bits
seeds = {
    "grow_v23": bytes([1 | 2 << 2]) + numbers(100, 100000, 50, 20, 30, 0, 0, 7) + tag(3, 200, 300),
    "shrink_v24": bytes([1 | 1 << 2]) + numbers(100, 100000, 10, 100, 0) + tag(4, 150, 0xFFFFFFFF),
    "limit_v23": bytes([1 | 1 << 2]) + numbers(0, near_limit | 0xFF, 0, 0, 1)
                 + tag(3, 0xFFFFFFFE, 0xFFFFFFFD),
}
for name, data in seeds.items():
    with open("corpus/dff_relocation/" + name, "wb") as f:
        f.write(data)
PY
