#!/usr/bin/python3
"""Files whose only tags are the ones an edit keeps byte for byte beside the
ID3v2 tag it writes, each from an independent writer, and mutagen's reading
of the ID3v2 tag an edit gives them.

Usage:
  kept_tags_files.py make OUT_DIR   writes v1.mp3 (eyeD3's ID3v1.1 trailer alone),
                                    ape.mp3 (mutagen's APEv2 tag alone, two artists
                                    and a front cover), ape_code.mp3 (its genre
                                    as the ID3v1 code 17), info.wav (ffmpeg's RIFF INFO
                                    alone) and text.aiff (ffmpeg's NAME, AUTH,
                                    "(c) " and ANNO chunks alone)
  kept_tags_files.py read FILE      prints the ID3v2 tag mutagen reads as one JSON
                                    object {field: [texts]}, {} without one
"""
import json
import os
import shutil
import sys

import mutagen.id3 as id3
from mutagen.apev2 import APEv2, APEValue, BINARY

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import id3_tags, plain_mp3, run, tone  # noqa: E402


def make(out):
    wav = os.path.join(out, "tone.wav")
    tone(wav, 22050, "0.5")
    plain = os.path.join(out, "plain.mp3")
    plain_mp3(wav, plain)
    cover = os.path.join(out, "cover.png")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=4x4", "-frames:v",
        "1", cover)
    with open(cover, "rb") as f:
        png = f.read()

    path = shutil.copy(plain, os.path.join(out, "v1.mp3"))
    run("eyeD3", "-Q", "--to-v1.1", "-t", "Eye Title", "-a", "Eye Artist", "-A", "Eye Album",
        "-n", "9", "-G", "Dance", "-Y", "2001", "-c", "Eye comment", path)
    id3.delete(path, delete_v1=False, delete_v2=True)

    path = shutil.copy(plain, os.path.join(out, "ape.mp3"))
    ape = APEv2()
    ape["Title"] = "Ape Title"
    ape["Artist"] = ["Ape Artist", "Ape Guest"]
    ape.update({"Album": "Ape Album", "Year": "1995", "Track": "3/12", "Genre": "Karaoke",
                "Comment": "Ape comment"})
    ape["Cover Art (Front)"] = APEValue(b"cover.png\x00" + png, BINARY)
    ape.save(path)

    path = shutil.copy(plain, os.path.join(out, "ape_code.mp3"))
    ape = APEv2()
    ape.update({"Title": "Coded", "Genre": "17"})
    ape.save(path)

    meta = ["-metadata", "title=Info Title", "-metadata", "artist=Info Artist",
            "-metadata", "album=Info Album", "-metadata", "date=2003",
            "-metadata", "genre=Rock", "-metadata", "comment=Info comment",
            "-metadata", "copyright=Info Copyright"]
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "pcm_s16le", *meta,
        "-fflags", "+bitexact", os.path.join(out, "info.wav"))
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "pcm_s16be",
        "-metadata", "title=Aiff Title", "-metadata", "author=Aiff Author",
        "-metadata", "copyright=Aiff Copyright", "-metadata", "comment=Aiff comment",
        "-fflags", "+bitexact", os.path.join(out, "text.aiff"))


def read(path):
    try:
        tags = id3_tags(path)
    except id3.ID3NoHeaderError:
        tags = None
    out = {}
    for field, frame in (("title", "TIT2"), ("artist", "TPE1"), ("album", "TALB"),
                         ("year", "TDRC"), ("track", "TRCK"), ("genre", "TCON"),
                         ("copyright", "TCOP")):
        if tags is not None and frame in tags:
            out[field] = [str(t) for t in tags[frame].text]
    comments = [c for c in tags.getall("COMM") if not c.desc] if tags is not None else []
    if comments:
        out["comment"] = [str(t) for t in comments[0].text]
    pictures = tags.getall("APIC") if tags is not None else []
    if pictures:
        out["pictures"] = ["%s %d %s" % (p.mime, p.type, p.data.hex()) for p in pictures]
    print(json.dumps(out, sort_keys=True, ensure_ascii=False))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        read(sys.argv[2])
