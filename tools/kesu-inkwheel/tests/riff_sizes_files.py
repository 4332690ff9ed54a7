#!/usr/bin/python3
"""Writes WAV and AIFF files whose RIFF or FORM size disagrees with the
chunks that stand in the stream, and tells what ffprobe, exiftool and
mutagen read of each:
- "past size": a chunk a tagger appended behind the container size and left
  the size as it was (ffmpeg's LIST/INFO chunk moved behind a WAV's data, an
  "id3 " chunk mutagen adds to a sox WAV, an "ID3 " chunk mutagen adds to a
  sox AIFF), and the shape test collections hold: RIFF size 8, a whole
  16-byte "fmt " chunk, an empty "data" chunk and 980 zero bytes;
- "sweep": an ffmpeg WAV (fmt, LIST, data) and an ffmpeg AIFF (NAME, COMM,
  SSND, ID3) with the container size set to 4, 8, the format chunk's end - 1,
  its end, inside the chunk after it, the true size, true - 100, true + 100,
  0 and 0xFFFFFFFF.

Usage: riff_sizes_files.py OUT_DIR   (prints one JSON object to stdout: file
       name -> {"kind", "source", "case", "size": the container size,
       and the reading of "read" below})
       riff_sizes_files.py read FILE...   (prints file -> {"title", "artist":
       mutagen's ID3v2 values, "ffprobe_title", "ffprobe_artist",
       "exiftool_title", "exiftool_artist", "mutagen_rate", "ffprobe_rate":
       the sample rates they read or 0, "size": the container size,
       "length"})
"""
import json
import os
import shutil
import struct
import subprocess
import sys

import mutagen.id3 as id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import chunks, run  # noqa: E402

TONE = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.5:r=8000"]
SOX = ["sox", "-n", "-r", "8000", "-c", "1", "-b", "16"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def set_size(data, size):
    little = data[:4] == b"RIFF"
    return data[:4] + struct.pack("<I" if little else ">I", size) + data[8:]


def add_id3(path, title, artist):
    """An ID3 chunk mutagen adds, keeping the container size it found."""
    before = read_bytes(path)
    audio = (WAVE if path.endswith(".wav") else AIFF)(path)
    audio.add_tags()
    audio.tags.add(id3.TIT2(encoding=3, text=[title]))
    audio.tags.add(id3.TPE1(encoding=3, text=[artist]))
    audio.save()
    write_bytes(path, before[:8] + read_bytes(path)[8:])


def make_past_size(out, cases):
    # ffmpeg writes its LIST chunk before the data; a tagger appends it.
    listed = os.path.join(out, "listed.wav")
    run(*TONE, "-metadata", "title=Old Title", "-metadata", "artist=Old Artist", listed)
    data = read_bytes(listed)
    found = chunks(data)
    _, at, size = next(c for c in found if c[0] == "LIST")
    end = at + 8 + size + (size & 1)
    moved = data[:at] + data[end:]
    write_bytes(os.path.join(out, "list_past_size.wav"),
                set_size(moved, len(moved) - 8) + data[at:end])
    os.remove(listed)

    wav = os.path.join(out, "id3_past_size.wav")
    run(*SOX, wav, "synth", "0.5", "sine", "440")
    add_id3(wav, "Old Title", "Old Artist")
    aiff = os.path.join(out, "id3_past_size.aiff")
    run(*SOX, aiff, "synth", "0.5", "sine", "440")
    add_id3(aiff, "Old Title", "Old Artist")

    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    write_bytes(os.path.join(out, "format_past_size.wav"),
                b"RIFF" + struct.pack("<I", 8) + b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt +
                b"data" + struct.pack("<I", 0) + bytes(980))
    for name in ("list_past_size.wav", "id3_past_size.wav", "id3_past_size.aiff",
                 "format_past_size.wav"):
        cases[name] = {"kind": "past size", "source": name.rsplit(".", 1)[1], "case": name}


def make_sweep(out, cases):
    tags = ["-metadata", "title=Sweep", "-metadata", "artist=Sweeper"]
    for ext, options in (("wav", []), ("aiff", ["-write_id3v2", "1"])):
        source = os.path.join(out, "sweep." + ext)
        run(*TONE, *tags, *options, source)
        data = read_bytes(source)
        found = chunks(data, ext == "wav")
        index = next(i for i, c in enumerate(found) if c[0] in ("fmt ", "COMM"))
        _, at, size = found[index]
        format_end = at + 8 + size
        _, next_at, next_size = found[index + 1]
        sizes = {"4": 4, "8": 8, "format end - 1": format_end - 9, "format end": format_end - 8,
                 "inside the next chunk": next_at + next_size // 2, "true": len(data) - 8,
                 "true - 100": len(data) - 108, "true + 100": len(data) + 92, "0": 0,
                 "0xFFFFFFFF": 0xFFFFFFFF}
        for case, value in sizes.items():
            name = "sweep_%s_%s.%s" % (ext, case.replace(" ", "_"), ext)
            write_bytes(os.path.join(out, name), set_size(data, value))
            cases[name] = {"kind": "sweep", "source": ext, "case": case,
                           "chunks": [list(c) for c in found]}
        os.remove(source)


def exiftool_values(paths):
    done = subprocess.run(["exiftool", "-j", "-Title", "-Artist", *paths], capture_output=True,
                          text=True)
    by_path = {item["SourceFile"]: item for item in json.loads(done.stdout or "[]")}
    return {p: by_path.get(p, {}) for p in paths}


def ffprobe_values(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format_tags:stream=sample_rate", "-of", "json", path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {}, 0
    probe = json.loads(done.stdout)
    streams = probe.get("streams", [])
    rate = int(streams[0].get("sample_rate", "0")) if streams else 0
    return probe.get("format", {}).get("tags", {}), rate


def mutagen_values(path):
    try:
        audio = (WAVE if path.endswith(".wav") else AIFF)(path)
    except Exception:  # any refusal of mutagen's
        return {}, 0
    tags = audio.tags or {}
    return ({key: str(tags[frame].text[0]) for key, frame in (("title", "TIT2"),
                                                              ("artist", "TPE1"))
             if frame in tags}, audio.info.sample_rate)


def readings(paths):
    out = {}
    exif = exiftool_values(paths)
    for path in paths:
        data = read_bytes(path)
        probe, ffprobe_rate = ffprobe_values(path)
        tags, mutagen_rate = mutagen_values(path)
        out[path] = {
            "title": tags.get("title", ""), "artist": tags.get("artist", ""),
            "ffprobe_title": probe.get("title", ""), "ffprobe_artist": probe.get("artist", ""),
            "exiftool_title": str(exif[path].get("Title", "")),
            "exiftool_artist": str(exif[path].get("Artist", "")),
            "mutagen_rate": mutagen_rate, "ffprobe_rate": ffprobe_rate,
            "size": struct.unpack("<I" if data[:4] == b"RIFF" else ">I", data[4:8])[0],
            "length": len(data)}
    return out


def make(out):
    if shutil.which("exiftool") is None:
        sys.exit("exiftool is needed")
    cases = {}
    make_past_size(out, cases)
    make_sweep(out, cases)
    read = readings([os.path.join(out, name) for name in cases])
    for name, info in cases.items():
        info.update(read[os.path.join(out, name)])
    print(json.dumps(cases))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "read":
        print(json.dumps(readings(sys.argv[2:])))
    elif len(sys.argv) == 2:
        make(sys.argv[1])
    else:
        sys.exit(__doc__)
