#!/usr/bin/python3
"""Writes files whose tags third-party writers lay out in ways the package
path must still read as written: two complete ID3v2 tags one after the other
(a new tag prepended, the old one left behind), ID3v2.3 COMM and USLT frames
in UTF-16 whose empty description has no byte-order mark, years that only
TYER, TYE or an ID3v1 trailer carry, and Vorbis names read under aliases.
Each file is written by ffmpeg, flac, vorbiscomment and mutagen; the script
prints what mutagen reads from each as the report's "fields" and "multiple",
and for Vorbis files the comment names mutagen finds.

Usage: package_quirks_files.py OUT_DIR   (prints one JSON object to stdout)
"""
import json
import os
import shutil
import sys

import mutagen.id3 as id3
from mutagen.id3._util import BitPaddedInt
from mutagen.flac import FLAC
from mutagen.id3 import ID3
from mutagen.id3._specs import EncodedTextSpec, EncodingSpec, MultiSpec, StringSpec
from mutagen.mp3 import MP3
from mutagen.oggvorbis import OggVorbis

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import encode_mp3, plain_mp3, run, tone  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def first(tags, key):
    value = tags.get(key)
    return str(value.text[0]) if value else ""


def texts(tags, key):
    value = tags.get(key)
    return [str(t) for t in value.text] if value else []


def plain_comments(tags, frame_id):
    return [str(t) for f in tags.getall(frame_id) if not f.desc for t in
            ([f.text] if isinstance(f.text, str) else f.text)]


def id3_reading(tags):
    """The report members mutagen's reading of an ID3 tag stands for."""
    fields = {"title": first(tags, "TIT2"), "artist": first(tags, "TPE1"),
              "year": first(tags, "TDRC"), "bpm": first(tags, "TBPM")}
    comments = plain_comments(tags, "COMM")
    fields["comment"] = comments[0] if comments else ""
    multiple = {"title": texts(tags, "TIT2"), "artist": texts(tags, "TPE1"),
                "year": texts(tags, "TDRC"), "bpm": texts(tags, "TBPM"),
                "comment": comments}
    return {"fields": fields, "multiple": multiple}


def leading_tag_size(path):
    with open(path, "rb") as f:
        head = f.read(10)
    assert head[:3] == b"ID3"
    return 10 + BitPaddedInt(head[6:10])


class BomlessDescriptionSpec(EncodedTextSpec):
    """The description as Windows-era taggers write it in UTF-16: an empty
    text is the bare terminator, without the byte-order mark mutagen puts
    there."""

    def write(self, config, frame, value):
        if value == "" and frame.encoding == 1:
            return b"\x00\x00"
        return super().write(config, frame, value)


# mutagen names a frame by its class: these are COMM and USLT with that
# description writer, everything else (text, frame header, tag) mutagen's.
class COMM(id3.COMM):
    _framespec = [EncodingSpec("encoding"), StringSpec("lang", 3, default="XXX"),
                  BomlessDescriptionSpec("desc"),
                  MultiSpec("text", EncodedTextSpec("text"), sep="\u0000", default=[])]


class USLT(id3.USLT):
    _framespec = [EncodingSpec("encoding"), StringSpec("lang", 3, default="XXX"),
                  BomlessDescriptionSpec("desc"), EncodedTextSpec("text")]


def main(out):
    cases = {}
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")
    plain = os.path.join(out, "plain.mp3")
    plain_mp3(wav, plain)

    def mp3(name):
        return shutil.copy(plain, os.path.join(out, name))

    # Two tags: mutagen tags one copy (the old tag, ID3v2.3 with mutagen's
    # padding of more than 1 KiB) and another (the new tag, ID3v2.4); the new
    # tag is then prepended to the first copy.
    old = mp3("old_tag.mp3")
    tags = ID3()
    tags.add(id3.TIT2(encoding=1, text=["Old Title"]))
    tags.add(id3.TPE1(encoding=1, text=["Old Artist"]))
    tags.add(id3.TDRC(encoding=1, text=["1990"]))
    tags.save(old, v2_version=3)
    new = mp3("new_tag.mp3")
    tags = ID3()
    tags.add(id3.TIT2(encoding=3, text=["New Title"]))
    tags.add(id3.TPE1(encoding=3, text=["New Artist"]))
    tags.add(id3.COMM(encoding=3, lang="eng", desc="", text=["New comment"]))
    tags.save(new, v2_version=4)
    with open(new, "rb") as f:
        new_tag = f.read(leading_tag_size(new))
    with open(old, "rb") as f:
        old_bytes = f.read()
    path = os.path.join(out, "two_tags.mp3")
    with open(path, "wb") as f:
        f.write(new_tag + old_bytes)
    os.remove(new)
    case = id3_reading(ID3(path))
    case["secondTag"] = {"offset": len(new_tag), "size": leading_tag_size(old),
                         "title": first(ID3(old), "TIT2")}
    case["audioSeconds"] = round(MP3(path).info.length, 2)
    cases["two_tags.mp3"] = case

    # COMM and USLT in UTF-16 with an empty description written 00 00, the
    # text after it with its byte-order mark.
    path = mp3("comm_bomless.mp3")
    tags = ID3()
    tags.add(id3.TIT2(encoding=1, text=["Bomless Title"]))
    tags.add(COMM(encoding=1, lang="eng", desc="", text=["Bomless comment"]))
    tags.add(USLT(encoding=1, lang="eng", desc="", text="Bomless lyrics"))
    tags.save(path, v2_version=3)
    with open(path, "rb") as f:
        data = f.read(leading_tag_size(path))
    assert b"COMM" in data and b"eng\x00\x00\xff\xfe" in data, "the quirk must be written"
    tags = ID3(path)
    case = id3_reading(tags)
    case["lyrics"] = [f.text for f in tags.getall("USLT") if not f.desc]
    cases["comm_bomless.mp3"] = case

    # ffmpeg's ID3v2.3 writer: the date goes to TYER (mutagen reads it as TDRC).
    path = os.path.join(out, "tyer_ffmpeg.mp3")
    encode_mp3(wav, path, "-id3v2_version", "3", "-metadata", "title=Year Song", "-metadata",
               "date=2010")
    with open(path, "rb") as f:
        assert b"TYER" in f.read(leading_tag_size(path)), "ffmpeg must write TYER"
    cases["tyer_ffmpeg.mp3"] = id3_reading(ID3(path))

    # ffmpeg's ID3v1 trailer alone (its ID3v2 tag removed by mutagen).
    path = os.path.join(out, "v1_year.mp3")
    encode_mp3(wav, path, "-write_id3v1", "1", "-metadata", "title=Trailer Song", "-metadata",
               "date=1987")
    id3.delete(path, delete_v1=False, delete_v2=True)
    cases["v1_year.mp3"] = id3_reading(id3.ID3FileType(path).tags)

    # mutagen's ID3v2.2 tag (TYE) before ffmpeg's audio.
    path = mp3("tye_v22.mp3")
    with open(path, "rb") as f:
        audio = f.read()
    with open(os.path.join(HERE, "fixtures", "legacy_v22.id3"), "rb") as f:
        tag = f.read()
    with open(path, "wb") as f:
        f.write(tag + audio)
    case = id3_reading(ID3(path))
    case["readOnly"] = True
    cases["tye_v22.mp3"] = case

    # A FLAC file whose only tag is a leading ID3v2.3 tag (mutagen), its
    # comment block removed by metaflac: the reported tag is not the primary
    # type's, so bpm is read under the ID3v2 key.
    path = os.path.join(out, "id3_only.flac")
    run("flac", "-s", "-f", "-o", path, wav)
    run("metaflac", "--remove", "--block-type=VORBIS_COMMENT", path)
    tags = ID3()
    tags.add(id3.TIT2(encoding=1, text=["Flac Title"]))
    tags.add(id3.TBPM(encoding=1, text=["128"]))
    tags.add(id3.TYER(encoding=1, text=["2005"]))
    tags.save(path, v2_version=3)
    assert FLAC(path).tags is None
    cases["id3_only.flac"] = id3_reading(ID3(path))

    # Vorbis names read under aliases, written by vorbiscomment (Ogg) and
    # mutagen (FLAC), beside one name outside the map.
    aliases = [("ALBUM ARTIST", "Alias Band"), ("TOTALDISCS", "3"), ("DISCNUMBER", "1"),
               ("TOTALTRACKS", "12"), ("TRACKNUMBER", "4"), ("ORGANIZATION", "Alias Label"),
               ("KEY", "Am"), ("ENCODED-BY", "Alias Encoder"), ("Album Artists", "Alias Duo"),
               ("writer", "Alias Writer"), ("ORIGINALYEAR", "1970"), ("MIXARTIST", "Alias Mix"),
               ("ENCODED_BY", "Alias Rip"), ("ENCODERSETTINGS", "q5"),
               ("KARAOKE_PROVIDER", "SF")]
    path = os.path.join(out, "aliases.ogg")
    run("oggenc", "-Q", "-o", path, wav)
    args = ["vorbiscomment", "-w"]
    for name, value in aliases:
        args += ["-t", name + "=" + value]
    run(*args, path)
    flac = os.path.join(out, "aliases.flac")
    run("flac", "-s", "-f", "-o", flac, wav)
    f = FLAC(flac)
    for name, value in aliases:
        f.tags.append((name, value))
    f.save()
    for name, cls in (("aliases.ogg", OggVorbis), ("aliases.flac", FLAC)):
        tags = cls(os.path.join(out, name)).tags
        get = lambda key: tags[key][0] if key in tags else ""
        cases[name] = {
            "fields": {"albumArtist": get("album artist"), "key": get("key"),
                       "track": get("tracknumber") + "/" + get("totaltracks"),
                       "disc": get("discnumber") + "/" + get("totaldiscs")},
            "names": [key for key, _ in tags],
            "custom": ["KARAOKE_PROVIDER"]}

    os.remove(old)
    os.remove(plain)
    os.remove(wav)
    print(json.dumps(cases, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
