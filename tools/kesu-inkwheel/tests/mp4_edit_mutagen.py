"""mutagen as the independent MP4 reader of mp4_ffmpeg_test (edited files), and the sparse-file maker.

  read   {"path"}: the item list as mutagen reads it: {key: [values]}, texts as
         strings, number pairs as "n/t", integers as numbers, pictures as
         "picture:<format>:<bytes>", freeform data decoded as UTF-8.
  sparse {"path", "out", "length"}: copies a moov-first file to "out" with a
         sparse top-level "free" box between ftyp and moov, sized so that "out"
         is "length" bytes long, and moves every stco entry along; answers {}.
  pad    {"path", "key", "value"}: sets one text item with mutagen, whose save
         leaves a "free" box of padding behind the item list; answers {}.
"""

import json
import struct
import sys

import mutagen.mp4


def read(request):
    audio = mutagen.mp4.MP4(request["path"])
    out = {}
    for key, values in (audio.tags or {}).items():
        shown = []
        for value in values:
            if isinstance(value, mutagen.mp4.MP4Cover):
                shown.append("picture:%d:%d" % (value.imageformat, len(value)))
            elif isinstance(value, mutagen.mp4.MP4FreeForm):
                shown.append(bytes(value).decode("utf-8"))
            elif isinstance(value, tuple):
                shown.append("%d/%d" % value)
            else:
                shown.append(value)
        out[key] = shown
    return out


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield at, size, kind
        at += size


def sparse(request):
    data = open(request["path"], "rb").read()
    top = list(boxes(data, 0, len(data)))
    assert [kind for _, _, kind in top][:2] == [b"ftyp", b"moov"], top
    ftyp_end = top[1][0]
    gap = request["length"] - len(data)
    moov = bytearray(data[ftyp_end:ftyp_end + top[1][1]])

    def shift(start, end):
        for at, size, kind in boxes(moov, start, end):
            if kind in (b"trak", b"mdia", b"minf", b"stbl"):
                shift(at + 8, at + size)
            elif kind == b"stco":
                count = struct.unpack(">I", moov[at + 12:at + 16])[0]
                for i in range(count):
                    place = at + 16 + 4 * i
                    value = struct.unpack(">I", moov[place:place + 4])[0]
                    moov[place:place + 4] = struct.pack(">I", value + gap)

    shift(8, len(moov))
    with open(request["out"], "wb") as out:
        out.write(data[:ftyp_end])
        out.write(struct.pack(">I4s", gap, b"free"))
        out.seek(ftyp_end + gap)
        out.write(moov)
        out.write(data[ftyp_end + len(moov):])
    return {}


def pad(request):
    audio = mutagen.mp4.MP4(request["path"])
    audio[request["key"]] = [request["value"]]
    audio.save()
    return {}


def main():
    mode = sys.argv[1]
    request = json.load(sys.stdin)
    answer = {"read": read, "sparse": sparse, "pad": pad}[mode](request)
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
