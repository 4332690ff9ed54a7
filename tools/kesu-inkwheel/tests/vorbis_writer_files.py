#!/usr/bin/python3
"""Writes small FLAC, Ogg Vorbis, Opus and Speex files with their own encoders,
and reads files back with mutagen for the Vorbis comment writer's tests.

Usage: vorbis_writer_files.py make OUT_DIR   (writes the files, prints nothing)
       vorbis_writer_files.py read FILE      (prints one JSON object: "tags",
                                              name -> values, and "pictures")
"""
import base64
import json
import os
import struct
import subprocess
import sys

import mutagen
from mutagen.flac import Picture


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(out):
    wav = os.path.join(out, "source.wav")
    mono = os.path.join(out, "source16k.wav")
    cover = os.path.join(out, "cover.png")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1",
        cover)
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
        "-ac", "2", "-ar", "44100", wav)
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
        "-ac", "1", "-ar", "16000", mono)
    run("flac", "-s", "-f", "--padding=8192", "-T", "TITLE=Old", "-T", "ARTIST=Someone",
        "--picture=3|image/png|front|8x8x24/0|" + cover, "-o", os.path.join(out, "padded.flac"), wav)
    run("flac", "-s", "-f", "--no-padding", "-T", "TITLE=Old", "-T", "ARTIST=Someone",
        "-o", os.path.join(out, "unpadded.flac"), wav)
    run("oggenc", "-Q", "-t", "Old", "-a", "Someone", "-o", os.path.join(out, "vorbis.ogg"), wav)
    run("opusenc", "--quiet", "--title", "Old", "--artist", "Someone", wav,
        os.path.join(out, "opus.opus"))
    run("speexenc", "--title", "Old", "--author", "Someone", mono, os.path.join(out, "speex.spx"))
    second_comment_block(os.path.join(out, "unpadded.flac"), os.path.join(out, "two_comments.flac"))


def second_comment_block(source, target):
    """flac's file with a second VORBIS_COMMENT block after its own, which FLAC
    does not allow but some taggers leave behind."""
    with open(source, "rb") as f:
        data = f.read()
    blocks = []
    at = 4
    while True:
        header = data[at]
        size = int.from_bytes(data[at + 1:at + 4], "big")
        blocks.append((header & 0x7F, data[at + 4:at + 4 + size]))
        at += 4 + size
        if header & 0x80:
            break
    vendor = b"second tagger"
    comment = b"CONDUCTOR=Second block"
    body = (struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 1) +
            struct.pack("<I", len(comment)) + comment)
    out = []
    for kind, block in blocks:
        out.append((kind, block))
        if kind == 4:
            out.append((4, body))
    result = b"fLaC"
    for i, (kind, block) in enumerate(out):
        result += bytes([kind | (0x80 if i == len(out) - 1 else 0)])
        result += len(block).to_bytes(3, "big") + block
    with open(target, "wb") as f:
        f.write(result + data[at:])


def read(path):
    f = mutagen.File(path)
    tags = {}
    pictures = []
    for name, value in (f.tags.as_dict().items() if f.tags is not None else []):
        if name.upper() == "METADATA_BLOCK_PICTURE":
            for v in value:
                pictures.append(Picture(base64.b64decode(v)))
            continue
        tags[name.upper()] = value
    pictures += list(getattr(f, "pictures", []))
    return {"tags": tags,
            "pictures": [{"type": p.type, "mime": p.mime, "description": p.desc,
                          "data": base64.b64encode(p.data).decode()} for p in pictures]}


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        print(json.dumps(read(sys.argv[2])))
