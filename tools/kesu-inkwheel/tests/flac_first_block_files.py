#!/usr/bin/python3
"""Writes FLAC files by flac (and an ID3v2 tag in front of one by mutagen),
then copies whose first metadata block is no 34-byte STREAMINFO block (each
other block type, other lengths, cut short), a copy with 10,000 empty
PADDING blocks behind its STREAMINFO, and "fLaC" followed by zeros. Prints
what mutagen reads from each: whether it reads the file at all and the
first TITLE.

Usage: flac_first_block_files.py OUT_DIR   (prints one JSON object to stdout)
"""
import json
import os
import sys

from mutagen.flac import FLAC
from mutagen.id3 import ID3, TIT2

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import run, tone  # noqa: E402

MAGIC = 4
HEADER = 4
STREAMINFO_END = MAGIC + HEADER + 34


def with_first_block(data, start, type_byte=None, length=None):
    out = bytearray(data)
    if type_byte is not None:
        out[start + MAGIC] = (out[start + MAGIC] & 0x80) | type_byte
    if length is not None:
        out[start + MAGIC + 1:start + MAGIC + 4] = length.to_bytes(3, "big")
    return bytes(out)


def mutagen_reading(path):
    try:
        tags = FLAC(path).tags
    except Exception:  # any refusal: mutagen's errors differ by shape
        return {"read": False, "title": ""}
    return {"read": True, "title": tags["title"][0] if tags and "title" in tags else ""}


def main(out):
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")
    clean = os.path.join(out, "clean.flac")
    run("flac", "-s", "-f", "-T", "TITLE=Clean", "-o", clean, wav)
    os.remove(wav)
    tagged = os.path.join(out, "id3_clean.flac")
    with open(clean, "rb") as f, open(tagged, "wb") as g:
        g.write(f.read())
    id3 = ID3()
    id3.add(TIT2(encoding=3, text="Id3"))
    id3.save(tagged)
    with open(clean, "rb") as f:
        data = f.read()
    with open(tagged, "rb") as f:
        tagged_data = f.read()
    id3_size = tagged_data.index(b"fLaC")

    files = {}
    for block_type in range(1, 7):
        files[f"type{block_type}.flac"] = with_first_block(data, 0, type_byte=block_type)
    for length in (0, 18, 33, 35):
        files[f"length{length}.flac"] = with_first_block(data, 0, length=length)
    files["id3_type1.flac"] = with_first_block(tagged_data, id3_size, type_byte=1)
    files["id3_length33.flac"] = with_first_block(tagged_data, id3_size, length=33)
    # Cut inside the block header, and inside the body with and without the
    # last-block flag.
    files["cut_header.flac"] = data[:MAGIC + 3]
    files["cut_body.flac"] = data[:STREAMINFO_END - 1]
    last = bytearray(data)
    last[MAGIC] |= 0x80
    files["cut_last_body.flac"] = bytes(last[:MAGIC + HEADER + 12])
    files["empty_blocks.flac"] = (data[:STREAMINFO_END] + b"\x01\x00\x00\x00" * 10_000 +
                                  data[STREAMINFO_END:])
    files["zeros_64k.flac"] = b"fLaC" + bytes(64 * 1024)
    files["zeros_1m.flac"] = b"fLaC" + bytes(1024 * 1024)
    for name, content in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)

    names = ["clean.flac", "id3_clean.flac"] + list(files)
    print(json.dumps({name: mutagen_reading(os.path.join(out, name)) for name in names}))


if __name__ == "__main__":
    main(sys.argv[1])
