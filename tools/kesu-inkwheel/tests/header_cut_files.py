#!/usr/bin/python3
"""Writes WAV, AIFF and AIFC files as ffmpeg and sox write them (a WAV with
LIST/INFO items, one with an "id3 " chunk mutagen adds as well, a sox float
WAV with a fact chunk, an AIFF with text chunks and an ID3 chunk, a sox AIFF
with a COMT chunk, a sox AIFC), and lists the lengths a copy cut by
`head -c` should be tried at: every length across the header up to the
audio chunk's data, and those around the start and end of every chunk after
it. For each cut it tells whether mutagen reads it, and at a few cuts inside
the format chunk and for the whole file whether ffprobe does.

Usage: header_cut_files.py OUT_DIR   (prints one JSON object to stdout: file
       name -> {"little": bool, "chunks": [[id, offset, size]...],
       "format_end": end of the "fmt "/COMM data, "aifc": bool,
       "id3": [offset, data end] or null, "item_ends": [end of each text
       item's data, in file order], "cuts": [[length, mutagen reads it,
       ffprobe reads it or null]...]})
"""
import io
import json
import os
import struct
import subprocess
import sys

import mutagen.id3 as id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import chunks, run  # noqa: E402

TEXT_CHUNKS = ("NAME", "AUTH", "(c) ", "ANNO")


def item_ends(data, found, little):
    """Where the data of each text item ends: INFO items of a LIST chunk,
    AIFF text chunks, the comments of a COMT chunk."""
    ends = []
    for cid, at, size in found:
        start = at + 8
        if little and cid == "LIST" and data[start:start + 4] == b"INFO":
            item = start + 4
            while item + 8 <= start + size:
                length = struct.unpack("<I", data[item + 4:item + 8])[0]
                ends.append(item + 8 + length)
                item += 8 + length + (length & 1)
        elif not little and cid in TEXT_CHUNKS:
            ends.append(start + size)
        elif not little and cid == "COMT":
            count = struct.unpack(">H", data[start:start + 2])[0]
            item = start + 2
            for _ in range(count):
                length = struct.unpack(">H", data[item + 6:item + 8])[0]
                ends.append(item + 8 + length)
                item += 8 + length + (length & 1)
    return ends


def mutagen_reads(data, little):
    try:
        (WAVE if little else AIFF)(io.BytesIO(data))
        return True
    except Exception:  # any refusal of mutagen's
        return False


def ffprobe_reads(data, scratch):
    with open(scratch, "wb") as f:
        f.write(data)
    return subprocess.run(["ffprobe", "-v", "error", scratch], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def describe(path, scratch):
    with open(path, "rb") as f:
        data = f.read()
    little = data[:4] == b"RIFF"
    found = chunks(data, little)
    audio = next(at for cid, at, _ in found if cid in ("data", "SSND"))
    fmt = next((at, size) for cid, at, size in found if cid in ("fmt ", "COMM"))
    format_end = fmt[0] + 8 + fmt[1]
    id3_chunk = next(([at, at + 8 + size] for cid, at, size in found if cid in ("id3 ", "ID3 ")),
                     None)
    lengths = set(range(0, audio + 9))
    for cid, at, size in found:
        if at > audio:
            lengths.update(range(at - 8, at + 10))
        end = at + 8 + size
        if end > audio:
            lengths.update(range(end - 8, end + 9))
    lengths = sorted(n for n in lengths if 0 <= n <= len(data))
    probed = {12, 16, 20, fmt[0] + 8, format_end - 1, len(data)}
    cuts = [[n, mutagen_reads(data[:n], little),
             ffprobe_reads(data[:n], scratch) if n in probed else None] for n in lengths]
    return {"little": little, "chunks": [list(c) for c in found], "format_end": format_end,
            "aifc": data[8:12] == b"AIFC", "id3": id3_chunk,
            "item_ends": item_ends(data, found, little), "cuts": cuts}


def make(out):
    at = lambda name: os.path.join(out, name)  # noqa: E731
    tags = ["-metadata", "title=Old Title", "-metadata", "artist=Old Artist", "-metadata",
            "comment=A comment", "-metadata", "copyright=C"]
    tone = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.2"]
    run(*tone, *tags, at("ffmpeg.wav"))
    run(*tone, *tags, at("ffmpeg_id3.wav"))
    wave = WAVE(at("ffmpeg_id3.wav"))
    wave.add_tags()
    wave.tags.add(id3.TIT2(encoding=3, text=["Id3 Title"]))
    wave.tags.add(id3.TPE1(encoding=3, text=["Id3 Artist"]))
    wave.save()
    run(*tone, *tags, "-write_id3v2", "1", at("ffmpeg_id3.aiff"))
    sox = ["sox", "-n", "-r", "8000", "-c", "1"]
    run(*sox, at("sox_float.wav"), "synth", "0.2", "sine", "440")
    run(*sox, "-b", "16", "--comment", "Sox comment", at("sox.aiff"), "synth", "0.2", "sine",
        "440")
    run(*sox, "-b", "16", at("sox.aifc"), "synth", "0.2", "sine", "440")
    scratch = at("cut.tmp")
    result = {name: describe(at(name), scratch)
              for name in ("ffmpeg.wav", "ffmpeg_id3.wav", "sox_float.wav", "ffmpeg_id3.aiff",
                           "sox.aiff", "sox.aifc")}
    os.remove(scratch)
    print(json.dumps(result))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make(sys.argv[1])
