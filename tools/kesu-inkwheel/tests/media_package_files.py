#!/usr/bin/python3
"""Writes small audio files with independent encoders, tags some of them with
mutagen, and prints what mutagen reads from the tagged ones as the package
report's "fields", "multiple" and "artwork".

Usage: media_package_files.py OUT_DIR   (prints one JSON object to stdout)
"""
import base64
import json
import os
import shutil
import subprocess
import sys

import mutagen.id3 as id3
from mutagen.flac import FLAC, Picture
from mutagen.oggopus import OggOpus
from mutagen.oggspeex import OggSpeex
from mutagen.oggvorbis import OggVorbis

FIELDS = ["title", "artist", "album", "year", "track", "genre", "comment", "albumArtist",
          "composer", "conductor", "lyricist", "publisher", "copyright", "language", "disc",
          "isrc", "key", "bpm", "grouping", "subtitle", "catalog", "barcode"]
VORBIS = {"title": "TITLE", "artist": "ARTIST", "album": "ALBUM", "year": "DATE",
          "track": "TRACKNUMBER", "genre": "GENRE", "comment": "COMMENT",
          "albumArtist": "ALBUMARTIST", "composer": "COMPOSER", "conductor": "CONDUCTOR",
          "lyricist": "LYRICIST", "publisher": "PUBLISHER", "copyright": "COPYRIGHT",
          "language": "LANGUAGE", "disc": "DISCNUMBER", "isrc": "ISRC", "key": "INITIALKEY",
          "bpm": "BPM", "grouping": "GROUPING", "subtitle": "SUBTITLE",
          "catalog": "CATALOGNUMBER", "barcode": "BARCODE"}
ID3 = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "year": "TDRC", "track": "TRCK",
       "genre": "TCON", "comment": "COMM", "albumArtist": "TPE2", "composer": "TCOM",
       "conductor": "TPE3", "lyricist": "TEXT", "publisher": "TPUB", "copyright": "TCOP",
       "language": "TLAN", "disc": "TPOS", "isrc": "TSRC", "key": "TKEY", "bpm": "TBPM",
       "grouping": "TIT1", "subtitle": "TIT3", "catalog": "TXXX:CATALOGNUMBER",
       "barcode": "TXXX:BARCODE"}
MULTI = {"title", "artist", "album", "genre", "albumArtist", "composer", "conductor",
         "lyricist", "publisher", "language", "grouping", "subtitle"}

PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c63f8ffff3f0005fe02fea7d6a4e00000000049454e44ae426082")


def values_for(field):
    if field in MULTI:
        return [field + " one", field + " two \u00e9"]
    return {"year": ["1999"], "track": ["7"], "disc": ["2"], "bpm": ["120"],
            "isrc": ["USRC17607839"]}.get(field, [field + " text"])


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encode(out):
    wav = os.path.join(out, "plain.wav")
    run("sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.2", "sine", "440")
    run("sox", wav, os.path.join(out, "plain.aiff"))
    run("flac", "-s", "-f", "-o", os.path.join(out, "plain.flac"), wav)
    run("oggenc", "-Q", "-o", os.path.join(out, "plain.ogg"), wav)
    run("opusenc", "--quiet", wav, os.path.join(out, "plain.opus"))
    run("speexenc", wav, os.path.join(out, "plain.spx"))
    for name, args in (("plain.mp3", ["-c:a", "libmp3lame"]),
                       ("plain.aac", ["-c:a", "aac", "-f", "adts"]),
                       ("plain.m4a", ["-c:a", "aac"])):
        run("ffmpeg", "-v", "quiet", "-y", "-i", wav, *args, os.path.join(out, name))


def picture(kind):
    p = Picture()
    p.type, p.mime, p.desc, p.data = kind, "image/png", "cover %d" % kind, PNG
    p.width, p.height, p.depth = 1, 1, 32
    return p


def tag_vorbis(path, cls, out, name):
    tagged = shutil.copyfile(path, os.path.join(out, name))
    f = cls(tagged)
    if f.tags is None:
        f.add_tags()
    for field in FIELDS:
        f.tags[VORBIS[field]] = values_for(field)
    f.tags["TRACKTOTAL"] = ["12"]
    f.tags["Karaoke_Provider"] = ["SF"]
    f.tags["MY CUSTOM"] = ["x", "y"]
    # Long enough that an Ogg comment packet spans several pages.
    f.tags["LONGNOTE"] = ["n" * 70000]
    pictures = [picture(3), picture(4)]
    if cls is FLAC:
        for p in pictures:
            f.add_picture(p)
    else:
        f.tags["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode() for p in pictures]
    f.save()
    return tagged


def tag_id3(path, out, name, loader):
    tagged = shutil.copyfile(path, os.path.join(out, name))
    f = loader(tagged)
    tags = f.tags if f is not None else id3.ID3()
    if f is not None and tags is None:
        f.add_tags()
        tags = f.tags
    for field in FIELDS:
        frame = ID3[field]
        vals = values_for(field)
        if field == "track":
            vals = ["7/12"]
        if frame == "COMM":
            tags.add(id3.COMM(encoding=3, lang="eng", desc="", text=vals + ["second comment"]))
        elif frame.startswith("TXXX:"):
            tags.add(id3.TXXX(encoding=3, desc=frame[5:], text=vals))
        else:
            tags.add(getattr(id3, frame)(encoding=3, text=vals))
    tags.add(id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER", text=["SF"]))
    for kind in (3, 4):
        tags.add(id3.APIC(encoding=3, mime="image/png", type=kind, desc="cover %d" % kind, data=PNG))
    if f is not None:
        f.save(v2_version=4)
    else:
        tags.save(tagged, v2_version=4)
    return tagged


def vorbis_expected(tagged, cls):
    f = cls(tagged)
    comments = f.tags
    def values(name):
        return [v for k, v in comments if k.upper() == name]
    fields, multiple = {}, {}
    for field in FIELDS:
        vals = values(VORBIS[field])
        multiple[field] = vals[:64]
        text = vals[0] if vals else ""
        if field == "year" and not text:
            text = (values("YEAR") or [""])[0]
        if field == "track" and text and values("TRACKTOTAL"):
            text += "/" + values("TRACKTOTAL")[0]
        fields[field] = text
    pics = list(f.pictures) if cls is FLAC else [
        Picture(base64.b64decode(v)) for v in values("METADATA_BLOCK_PICTURE")]
    return fields, multiple, pics


def id3_expected(tagged, loader):
    f = loader(tagged)
    tags = f.tags if f is not None else id3.ID3(tagged)
    fields, multiple = {}, {}
    for field in FIELDS:
        frame = ID3[field]
        if frame == "COMM":
            frames = [fr for fr in tags.getall("COMM") if fr.desc == ""]
        else:
            frames = tags.getall(frame)
        vals = [str(t) for fr in frames for t in fr.text]
        if field in ("track", "disc"):
            fields[field] = vals[0] if vals else ""
            vals = [v.split("/")[0] for v in vals]
        else:
            fields[field] = vals[0] if vals else ""
        multiple[field] = vals[:64]
    pics = tags.getall("APIC")
    return fields, multiple, pics


def artwork(pics):
    return [{"mime": p.mime, "type": int(p.type), "description": p.desc,
             "data": base64.b64encode(p.data).decode()} for p in pics]


def main():
    out = sys.argv[1]
    encode(out)
    expected = {}
    for name, cls, plain in (("tagged.flac", FLAC, "plain.flac"), ("tagged.ogg", OggVorbis, "plain.ogg"),
                             ("tagged.opus", OggOpus, "plain.opus"), ("tagged.spx", OggSpeex, "plain.spx")):
        tagged = tag_vorbis(os.path.join(out, plain), cls, out, name)
        fields, multiple, pics = vorbis_expected(tagged, cls)
        expected[name] = {"fields": fields, "multiple": multiple, "artwork": artwork(pics)}
    import mutagen.aiff
    import mutagen.wave
    for name, plain, loader in (("tagged.mp3", "plain.mp3", lambda p: None),
                                ("tagged.aac", "plain.aac", lambda p: None),
                                ("tagged.wav", "plain.wav", mutagen.wave.WAVE),
                                ("tagged.aiff", "plain.aiff", mutagen.aiff.AIFF)):
        tagged = tag_id3(os.path.join(out, plain), out, name, loader)
        fields, multiple, pics = id3_expected(tagged, loader)
        expected[name] = {"fields": fields, "multiple": multiple, "artwork": artwork(pics)}
    json.dump(expected, sys.stdout)


main()
