#!/usr/bin/env bash
# Writes the seeds of the tak_locator and ape_editor fuzz targets: TAK streams
# with and without a last frame, APEv2 tag and ID3v1 trailer, and editor
# plans (the first byte picks the file kind, whether a tag is there, how many
# Lyrics3v2 blocks follow it and whether the ID3v1 trailer ends the file).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)/corpus"
mkdir -p "$root/tak_locator" "$root/ape_editor"
python3 - "$root" <<'PY'
import struct, sys
root = sys.argv[1]

def crc24(data):
    crc = 0xB704CE
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF

def block(kind, content, with_crc=True):
    body = content + (crc24(content).to_bytes(3, "little") if with_crc else b"")
    return bytes([kind]) + len(body).to_bytes(3, "little") + body

def item(key, value, flags=0):
    return struct.pack("<II", len(value), flags) + key + b"\0" + value

def tag(items, header=True, flags=0):
    body = b"".join(items)
    size = len(body) + 32
    f = flags | (0x80000000 if header else 0)
    frame = lambda fl: b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), fl) + b"\0" * 8
    return (frame(f + 0x20000000) if header else b"") + body + frame(f)

info = block(1, b"\x11" * 10)
end = b"\0\0\0\0"
audio = b"\xA5" * 100
last = block(7, (80).to_bytes(5, "little") + (20).to_bytes(3, "little"))
trailer = b"TAG" + b"\0" * 125
lyrics3v2 = b"LYRICSBEGININD00003110LYR00010[00:01]la!000040LYRICS200"
items = [item(b"Title", b"A\0B"), item(b"Cover Art (Front)", b"d\0\x89PNG", 2),
         item(b"Link", b"http://x", 5)]
seeds = {
    "plain": b"tBaK" + info + end + audio,
    "last_frame_tag_trailer": b"tBaK" + info + last + end + audio + tag(items) + trailer,
    "footer_only": b"tBaK" + info + end + audio + tag(items[:1], header=False),
    "skipped_blocks": b"tBaK" + block(5, b"abc", False) + info + end + audio + tag(items, flags=1),
    "bare_tag": tag(items),
    # 131 bytes of tag: the "TAG" of its header's "APETAGEX" at length - 128.
    "tag_131": b"tBaK" + info + end + audio +
               tag([item(b"Title", b"t" * 28), item(b"Artist", b"The Artist")]),
    # An APEv2 tag before a Lyrics3v2 block, the same block with its size
    # off by one, and a Lyrics3v1 block, each before the trailer.
    "lyrics3v2": b"tBaK" + info + last + end + audio + tag(items) + lyrics3v2 + trailer,
    "lyrics3v2_bad_size": b"tBaK" + info + last + end + audio + tag(items) +
                          lyrics3v2.replace(b"000040LYRICS200", b"000041LYRICS200") + trailer,
    "lyrics3v1": b"tBaK" + info + end + audio + tag(items) + b"LYRICSBEGINla!LYRICSEND" +
                 trailer,
    # Two blocks, a block with no trailer, and a Lyrics3v1 block whose start
    # is not certain.
    "lyrics3v2_twice": b"tBaK" + info + last + end + audio + tag(items) + lyrics3v2 * 2 +
                       trailer,
    "lyrics3v2_no_trailer": b"tBaK" + info + last + end + audio + tag(items) + lyrics3v2,
    "lyrics3v1_unsure": b"tBaK" + info + end + audio + tag(items) +
                        b"LYRICSBEGINlaLYRICSBEGINla!LYRICSEND" + trailer,
}
for name, data in seeds.items():
    open(f"{root}/tak_locator/{name}", "wb").write(data)
plans = [
    b'{}', b'{"title":"New"}', b'{"__values":{"title":["A","B"],"artist":["X"]}}',
    b'{"__custom":{"Mine":[],"Other":["v"]}}', b'{"title":"A","artist":"Singer"}',
    b'{"__artwork":[]}', b'{"year":"1999","__custom":{"year":["x"]}}',
]
for i, plan in enumerate(plans):
    for kind in range(16):
        open(f"{root}/ape_editor/plan{i}_{kind}", "wb").write(bytes([kind]) + plan)
# Two blocks, and blocks with no trailer after them, under a title edit.
for kind in range(16, 64):
    open(f"{root}/ape_editor/plan1_{kind}", "wb").write(bytes([kind]) + plans[1])
PY
