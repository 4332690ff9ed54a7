#!/usr/bin/env bash
# Writes the seeds of the asf_layout fuzz target: the headers of WMA files
# written by ffmpeg, tagged and cleared by mutagen (tests/fixtures/asf_mutagen.py,
# without its 80 KB value), each followed by the first 50 bytes of its Data
# Object cut to a 50-byte object, plus one hand-made header with nested Header
# Extensions, a Marker and every attribute storage.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/asf_layout"
script="$here/../tools/kesu-inkwheel/tests/fixtures/asf_mutagen.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.2" -c:a wmav2 \
  -metadata title=Hello -metadata artist=Art -metadata album=Alb -metadata genre=Pop \
  -metadata track=3 "$work/ffmpeg.wma"
/usr/bin/python3 "$script" tag "$work/ffmpeg.wma" "$work/tagged.wma"
/usr/bin/python3 - "$work/tagged.wma" <<'PY'
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
del f["Long"]
f.save()
PY
/usr/bin/python3 "$script" clear "$work/tagged.wma" "$work/cleared.wma"

/usr/bin/python3 - "$work" "$out" <<'PY'
import struct, sys, uuid
work, out = sys.argv[1], sys.argv[2]

def guid(text):
    return uuid.UUID(text).bytes_le

HEADER = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")

def obj(g, payload):
    return g + struct.pack("<Q", len(payload) + 24) + payload

def cut(data):
    """The header and a 50-byte Data Object, with the file size made right."""
    size = struct.unpack("<Q", data[16:24])[0]
    header = bytearray(data[:size])
    fp = header.find(FILE_PROPERTIES) + 24
    header[fp + 16:fp + 24] = struct.pack("<Q", size + 50)
    block = bytearray(data[size:size + 50])
    block[16:24] = struct.pack("<Q", 50)
    return bytes(header) + bytes(block)

for name in ("ffmpeg", "tagged", "cleared"):
    with open("%s/%s.wma" % (work, name), "rb") as f:
        seed = cut(f.read())
    with open("%s/%s.bin" % (out, name), "wb") as f:
        f.write(seed)

def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"

def extension(children, word=6):
    body = b"".join(children)
    return obj(guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"),
               guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365") + struct.pack("<HI", word, len(body))
               + body)

def record(name, kind, value, language=0, stream=0):
    n = utf16z(name)
    return struct.pack("<HHHHI", language, stream, len(n), kind, len(value)) + n + value

file_id = bytes(range(16))
children = [
    obj(FILE_PROPERTIES, file_id + struct.pack("<QQQ", 0, 0, 7) + bytes(24)
        + struct.pack("<IIII", 2, 3200, 3200, 64000)),
    obj(guid("75B22633-668E-11CF-A6D9-00AA0062CE6C"),
        struct.pack("<HHHHH", 4, 0, 2, 0, 4) + utf16z("T") + b"\0\0" + utf16z("5")),
    obj(guid("D2D0A440-E307-11D2-97F0-00A0C95EA850"),
        struct.pack("<H", 1) + struct.pack("<H", 6) + utf16z("WM") + struct.pack("<HH", 3, 4)
        + struct.pack("<I", 2001)),
    extension([
        obj(guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"),
            struct.pack("<H", 1) + record("Title", 2, b"\1\0", stream=1)),
        extension([extension([]),
                   obj(guid("44231C94-9498-49D1-A141-1D134E457054"),
                       struct.pack("<H", 1) + record("WM/Picture", 1, b"\3" + bytes(8)))], 5),
    ]),
    obj(guid("F487CD01-A951-11CF-8EE6-00C00C205365"), bytes(4)),
]
body = b"".join(children)
header = HEADER + struct.pack("<QIH", len(body) + 30, len(children), 0x0201) + body
data = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C") + struct.pack("<Q", 50) + file_id \
    + struct.pack("<Q", 7) + b"\1\1"
seed = bytearray(header + data)
fp = seed.find(FILE_PROPERTIES) + 24
seed[fp + 16:fp + 24] = struct.pack("<Q", len(seed))
with open("%s/nested.bin" % out, "wb") as f:
    f.write(bytes(seed))
PY
