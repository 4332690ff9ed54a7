#!/usr/bin/env bash
# Writes the seeds of the mp4_read fuzz target: the m4a and mp4 files of the
# MP4 tests (ffmpeg, then mutagen), and small item lists built here with a
# localized data box, a 64-bit box size, a box of size 0 and box headers
# across the first page edge. Each seed is led by the byte that picks whole
# or short reads.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/mp4_read"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/mp4_mutagen.py" "$work" >/dev/null
seed() { # choice byte (octal), file, seed name
  { printf "\\$1"; cat "$work/$2"; } >"$out/$3"
}
for f in "$work"/*.m4a "$work"/*.mp4; do
  name="$(basename "$f")"
  seed 000 "$name" "$name"
done
seed 203 tagged_fast.m4a short_reads_tagged_fast.m4a
/usr/bin/python3 - "$work" <<'PY'
import struct, sys, os
def box(kind, payload, size=None):
    return struct.pack(">I", 8 + len(payload) if size is None else size) + kind + payload
def data(code, value, version=0, locale=0):
    return box(b"data", bytes([version]) + code.to_bytes(3, "big") + struct.pack(">I", locale) + value)
def m4a(items, wrap=lambda moov: moov):
    meta = box(b"meta", b"\0" * 4 + box(b"ilst", items))
    moov = box(b"moov", box(b"mvhd", b"\0" * 100) + box(b"udta", meta))
    return box(b"ftyp", b"M4A \0\0\0\0M4A mp42isom") + wrap(moov) + box(b"mdat", b"\x55" * 32)
freeform = box(b"----", box(b"mean", b"\0" * 4 + b"com.apple.iTunes") +
               box(b"name", b"\0" * 4 + b"KARAOKE_PROVIDER") + data(1, b"SF"))
seeds = {
    "built_localized": m4a(box(b"\xa9nam", data(1, b"Song", 0, 0x656E0000)) + freeform),
    "built_kinds": m4a(box(b"trkn", data(0, b"\0\0\0\3\0\x0c\0\0")) + box(b"tmpo", data(21, b"\0\x80")) +
                       box(b"cpil", data(21, b"\1")) + box(b"covr", data(14, b"\x89PNG\r\n\x1a\n")) +
                       box(b"\xa9ART", data(2, "Sänger".encode("utf-16-be")))),
    "built_large_size": m4a(box(b"\xa9nam", data(1, b"X")),
                            lambda moov: struct.pack(">I", 1) + b"moov" +
                            struct.pack(">Q", len(moov) + 8) + moov[8:]),
    "built_size_zero": box(b"ftyp", b"M4A \0\0\0\0") + box(b"mdat", b"\0" * 16) +
                       box(b"moov", box(b"udta", box(b"meta", b"\0" * 4 + box(b"ilst", box(b"free", b"")))), 0),
    # Empty udta boxes whose headers run across the first page edge of the stream.
    "built_page_edge": m4a(box(b"\xa9nam", data(1, b"Song")) + freeform,
                           lambda moov: box(b"moov", box(b"udta", b"") * 600 + moov[8:])),
}
for name, body in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(body)
PY
for name in built_localized built_kinds built_large_size built_size_zero built_page_edge; do
  seed 000 "$name" "$name"
done
seed 203 built_page_edge short_reads_built_page_edge
