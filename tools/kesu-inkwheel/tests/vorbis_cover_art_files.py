#!/usr/bin/python3
"""Writes Ogg Vorbis and FLAC files whose covers are stored as older taggers
stored them: a COVERART comment holding the Base64 of the image alone and a
COVERARTMIME comment naming its type, paired by position. The comments are
appended through mutagen's own comment list (VCommentDict), as written, to
files made by oggenc and flac; the images are ffmpeg's.

Usage: vorbis_cover_art_files.py OUT_DIR   (prints one JSON object: per file
       what mutagen reads with the "read" command, plus the images)
       vorbis_cover_art_files.py read FILE  (prints what mutagen reads)
"""
import base64
import json
import os
import sys

from mutagen.flac import FLAC, Picture
from mutagen.oggvorbis import OggVorbis

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import run, tone  # noqa: E402


def image(out, name, source):
    """One frame of an ffmpeg test source as a JPEG or PNG file's bytes."""
    path = os.path.join(out, name)
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", path)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def b64(data):
    return base64.b64encode(data).decode("ascii")


def picture_record(p):
    return {"type": p.type, "mime": p.mime, "description": p.desc, "data": b64(p.data)}


def read(path):
    """The comments in order, the pictures a current reader finds (FLAC
    picture blocks, METADATA_BLOCK_PICTURE comments) and the COVERART
    comments with the COVERARTMIME of the same position."""
    f = FLAC(path) if path.endswith(".flac") else OggVorbis(path)
    comments = [[k, v] for k, v in f.tags] if f.tags is not None else []
    pictures = [picture_record(p) for p in getattr(f, "pictures", [])]
    for k, v in comments:
        if k.upper() == "METADATA_BLOCK_PICTURE":
            pictures.append(picture_record(Picture(base64.b64decode(v))))
    arts = [v for k, v in comments if k.upper() == "COVERART"]
    mimes = [v for k, v in comments if k.upper() == "COVERARTMIME"]
    cover_art = [{"data": v, "mime": mimes[i] if i < len(mimes) else ""}
                 for i, v in enumerate(arts)]
    get = lambda key: f.tags[key][0] if f.tags is not None and key in f.tags else ""
    return {"fields": {"title": get("title"), "artist": get("artist")}, "comments": comments,
            "pictures": pictures, "coverArt": cover_art}


def main(out):
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")
    # The JPEG's Base64 is longer than a custom item's value is shown.
    jpeg = image(out, "cover.jpg", "testsrc=s=160x120")
    png = image(out, "cover.png", "color=c=blue:s=16x12")
    ogg = os.path.join(out, "plain.ogg")
    run("oggenc", "-Q", "-o", ogg, wav)
    flac = os.path.join(out, "plain.flac")
    run("flac", "-s", "-f", "-o", flac, wav)

    # name: (source, comments after TITLE and ARTIST)
    layouts = {
        # The MIME comment first, as some taggers wrote it.
        "cover.ogg": (ogg, [("COVERARTMIME", "image/jpeg"), ("COVERART", b64(jpeg))]),
        # Two covers, each MIME after its picture.
        "covers.flac": (flac, [("COVERART", b64(jpeg)), ("COVERARTMIME", "image/jpeg"),
                               ("COVERART", b64(png)), ("COVERARTMIME", "image/png")]),
        # No MIME comment, lower-case names.
        "cover_no_mime.ogg": (ogg, [("coverart", b64(png))]),
        # Base64 wrapped at 76 characters, as MIME writes it.
        "cover_wrapped.ogg": (ogg, [("COVERART", base64.encodebytes(jpeg).decode("ascii")),
                                    ("COVERARTMIME", "image/jpeg")]),
        # A value that is no Base64 gives no picture and stays as written.
        "cover_not_base64.flac": (flac, [("COVERART", "not Base64!"),
                                         ("COVERARTMIME", "image/png")]),
    }
    files = {}
    for name, (source, extra) in layouts.items():
        path = os.path.join(out, name)
        with open(source, "rb") as f, open(path, "wb") as g:
            g.write(f.read())
        f = FLAC(path) if name.endswith(".flac") else OggVorbis(path)
        if f.tags is None:
            f.add_tags()
        f.tags.append(("TITLE", "Cover Song"))
        f.tags.append(("ARTIST", "Old Tagger"))
        for comment in extra:
            f.tags.append(comment)
        f.save()
        files[name] = read(path)
    for path in (wav, ogg, flac):
        os.remove(path)
    print(json.dumps({"files": files, "jpeg": b64(jpeg), "png": b64(png)}))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        print(json.dumps(read(sys.argv[2])))
    else:
        main(sys.argv[1])
