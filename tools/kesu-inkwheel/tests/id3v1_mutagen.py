#!/usr/bin/python3
"""ID3v1 trailers written and read by mutagen, for the ID3v1 tests.

write: stdin holds a JSON list of {title, artist, album, year, comment, track,
genre} (track and genre may be null); prints a JSON list of {bytes, read}, the
trailer mutagen makes (a list of byte values) and what mutagen reads back from it.
read: stdin holds a JSON list of trailers, each a list of byte values; prints what mutagen reads
from each.
"""
import json
import sys

from mutagen.id3 import COMM, TALB, TCON, TDRC, TIT2, TPE1, TRCK
from mutagen.id3._id3v1 import MakeID3v1, ParseID3v1


def read(trailer):
    frames = ParseID3v1(trailer)
    if frames is None:
        return None

    def text(key):
        return str(frames[key].text[0]) if key in frames else ""

    return {
        "title": text("TIT2"),
        "artist": text("TPE1"),
        "album": text("TALB"),
        "year": text("TDRC"),
        "comment": text("COMM"),
        "track": text("TRCK"),
        # mutagen keeps the code as the frame's text; its own names differ.
        "genre": int(frames["TCON"].text[0]) if "TCON" in frames else 255,
    }


def write(case):
    frames = {
        "TIT2": TIT2(encoding=0, text=case["title"]),
        "TPE1": TPE1(encoding=0, text=case["artist"]),
        "TALB": TALB(encoding=0, text=case["album"]),
        "TDRC": TDRC(encoding=0, text=case["year"]),
        "COMM": COMM(encoding=0, lang="eng", desc="", text=case["comment"]),
    }
    if case["track"] is not None:
        frames["TRCK"] = TRCK(encoding=0, text=str(case["track"]))
    if case["genre"] is not None:
        frames["TCON"] = TCON(encoding=0, text="(%d)" % case["genre"])
    trailer = MakeID3v1(frames)
    return {"bytes": list(trailer), "read": read(trailer)}


def main():
    cases = json.load(sys.stdin)
    if sys.argv[1] == "write":
        out = [write(case) for case in cases]
    else:
        out = [read(bytes(trailer)) for trailer in cases]
    json.dump(out, sys.stdout)


main()
