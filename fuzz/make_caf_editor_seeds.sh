#!/usr/bin/env bash
# Writes the seed inputs of the caf_editor fuzz target (its header gives the
# format): files with and without Information, wrapped Information payloads
# (one with a free chunk behind it), an open-ended audio size, a packet table
# with MIDI, a fault and file flags.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/caf_editor"
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1] + "/"

def desc(bpp=4, fpp=1, ch=2, rate=44100.0):
    return (b"desc" + struct.pack(">q", 32) + struct.pack(">d", rate) + b"lpcm"
            + struct.pack(">IIIII", 2, bpp, fpp, ch, 16))

def chunk(t, p, size=None):
    return t + struct.pack(">q", len(p) if size is None else size) + p

def info(pairs, trail=b""):
    return struct.pack(">I", len(pairs)) + b"".join(k + b"\0" + v + b"\0" for k, v in pairs) + trail

data = chunk(b"data", b"\0" * 4 + bytes(range(32)))
head = b"caff\0\1\0\0"
plan = bytes([0, 1, 1, 8, 13, 11, 14, 13, 3, 0])
files = {
    "plain": bytes([0, len(plan)]) + plan + head + desc()
    + chunk(b"info", info([(b"title", b"Song"), (b"artist", b"A,B"), (b"date", b"2001"),
                            (b"KEEP", b"k")])) + data,
    "no_info": bytes([0, 4, 0, 1, 5, 8]) + head + desc() + chunk(b"free", b"\0" * 5) + data,
    "wrapped": bytes([1, 6, 0, 2, 13, 9, 14, 12])
    + info([(b"title", b"T"), (b"Mood", b"A,,B"), (b".priv", b"x")], b"\0\0"),
    "open_ended": bytes([3, 2, 6, 3]) + info([(b"year", b"1999"), (b"date", b"2000")]),
    "pakt_midi": bytes([0, 4, 7, 1, 0, 2]) + head + desc(0, 4096)
    + chunk(b"pakt", struct.pack(">qqii", 1, 4096, 0, 0)) + chunk(b"midi", b"")
    + chunk(b"info", info([(b"tempo", b"120")])) + data,
    "free_behind_info": bytes([1 | 32, 4, 0, 5, 2, 1])
    + info([(b"title", b"Song"), (b"artist", b"A")], b"\0\0"),
    "fault": bytes([4 | 8, 2, 0, 2, 20]) + head + desc()
    + chunk(b"info", info([(b"title", b"Song")])) + data,
    "flags": bytes([0, 2, 0, 1]) + b"caff\0\1\0\1" + desc()
    + chunk(b"info", info([(b"title", b"Song")])) + data,
}
for name, content in files.items():
    with open(out + name, "wb") as f:
        f.write(content)
PY
