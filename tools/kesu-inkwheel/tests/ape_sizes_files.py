#!/usr/bin/python3
"""APEv2 tags of every size from 100 to 200 bytes (header and footer included),
written by mutagen over an MP3 (ffmpeg), a WavPack (ffmpeg), a Musepack
(mpcenc), a Monkey's Audio stream and two TAK streams, with and without the
last frame's place (laid out here, as no encoder for them is at hand), each without and with an ID3v1 trailer behind the tag
(mutagen's ID3v1 writer). A tag of 131 bytes puts the "TAG" of its header's
"APETAGEX" where an ID3v1 trailer would begin.

Usage:
  ape_sizes_files.py OUT_DIR   writes the files and prints
                               {name: {"fields": ..., "v1": ... or null}};
                               a name begins with its kind and "_"
  ape_sizes_files.py read < PATHS
                               prints, for each path (one a line), what mutagen
                               reads: {"ape": fields, "id3": fields of an ID3v2
                               tag, "v1": fields of an ID3v1 trailer or null}
Fields are {report field: text} for title, artist, album, year, track, genre
and comment, as far as the tag holds them.
"""
import json
import os
import shutil
import sys

from mutagen.apev2 import APEv2, APENoHeaderError
import mutagen.apev2 as apev2
from mutagen.id3 import ID3, ID3NoHeaderError, TALB, TCON, TDRC, TIT2, TPE1, TRCK
from mutagen.id3._id3v1 import MakeID3v1, find_id3v1

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import plain_mp3, run, tone  # noqa: E402

SIZES = range(100, 201)
APE_KEYS = {"title": "Title", "artist": "Artist", "album": "Album", "year": "Year",
            "track": "Track", "genre": "Genre", "comment": "Comment"}
ID3_KEYS = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "year": "TDRC",
            "track": "TRCK", "genre": "TCON"}


def le(value, width):
    return value.to_bytes(width, "little")


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def tak_block(kind, content):
    body = content + le(crc24(content), 3)
    return bytes([kind]) + le(len(body), 3) + body


def tak_stream(last_frame_known, audio=4096):
    """tBaK, stream information, the last frame's place (when known), the end
    block, audio."""
    blocks = tak_block(1, b"\x11" * 10)
    if last_frame_known:
        blocks += tak_block(7, le(audio - 20, 5) + le(20, 3))
    return b"tBaK" + blocks + b"\0\0\0\0" + bytes((i * 13 + 5) % 256 for i in range(audio))


def monkeys_audio_stream():
    """Monkey's Audio 3.99: descriptor, header, a seek table of one entry, 4 KiB
    of frame data."""
    descriptor, header, seek_table, data = 52, 24, 4, 4096
    out = b"MAC " + le(3990, 2) + le(0, 2)
    for field in (descriptor, header, seek_table, 0, data, 0, 0):
        out += le(field, 4)
    out += bytes(16)  # MD5
    out += le(2000, 2) + le(0, 2) + le(73728, 4) + le(1024, 4) + le(1, 4)
    out += le(16, 2) + le(2, 2) + le(44100, 4) + le(descriptor + header + seek_table, 4)
    return out + bytes((i * 37) % 256 for i in range(data))


def items_for(size):
    """Items whose tag, header included, is `size` bytes: each item costs 8 +
    its key, a NUL and its value; header and footer 64."""
    if size < 110:
        others = [("Artist", "Art")]
    elif size < 150:
        others = [("Artist", "The Artist")]
    elif size < 180:
        others = [("Artist", "The Artist"), ("Album", "The Album")]
    else:
        others = [("Artist", "The Artist"), ("Album", "The Album"), ("Year", "1999"),
                  ("Track", "3/12"), ("Genre", "Pop")]
    used = 64 + sum(9 + len(k) + len(v) for k, v in others) + 9 + len("Title")
    title = "".join(chr(ord("a") + (i * 7 + size) % 26) for i in range(size - used))
    return [("Title", title)] + others


def id3v1_trailer():
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["Trailer title"]))
    tags.add(TPE1(encoding=3, text=["Trailer artist"]))
    tags.add(TALB(encoding=3, text=["Trailer album"]))
    tags.add(TDRC(encoding=3, text=["1987"]))
    tags.add(TRCK(encoding=3, text=["5"]))
    tags.add(TCON(encoding=3, text=["Pop"]))
    return MakeID3v1(tags)


def ape_fields(path):
    try:
        tags = APEv2(path)
    except APENoHeaderError:
        return {}
    return {field: str(tags[key]) for field, key in APE_KEYS.items() if key in tags}


def frame_fields(tags):
    out = {field: str(tags[key].text[0]) for field, key in ID3_KEYS.items() if key in tags}
    if "TCON" in tags:
        out["genre"] = tags["TCON"].genres[0]
    # An ID3v1 trailer reads as a plain dict of frames.
    comments = [c for c in tags.values() if c.FrameID == "COMM" and not c.desc]
    if comments:
        out["comment"] = str(comments[0].text[0])
    return out


def v1_fields(path):
    with open(path, "rb") as f:
        tag, _ = find_id3v1(f)
    return None if tag is None else frame_fields(tag)


def id3_fields(path):
    try:
        return frame_fields(ID3(path, load_v1=False))
    except ID3NoHeaderError:
        return {}


def make(out):
    wav = os.path.join(out, "tone.wav")
    cd = os.path.join(out, "cd.wav")
    tone(wav, 44100, "0.2")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", cd, "synth", "0.3", "sine", "440")
    bases = {}
    bases["mp3"] = os.path.join(out, "base.mp3")
    plain_mp3(wav, bases["mp3"])
    bases["wv"] = os.path.join(out, "base.wv")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wavpack", bases["wv"])
    bases["mpc"] = os.path.join(out, "base.mpc")
    run("mpcenc", "--silent", "--overwrite", cd, bases["mpc"])
    # A TAK stream without the last frame's place has no known audio end that
    # would tell the tag's bytes from a trailer.
    for kind, ext, data in (("ape", "ape", monkeys_audio_stream()),
                            ("tak", "tak", tak_stream(True)),
                            ("tak-open", "tak", tak_stream(False))):
        bases[kind] = os.path.join(out, "base_%s.%s" % (kind, ext))
        with open(bases[kind], "wb") as f:
            f.write(data)
    trailer = id3v1_trailer()
    cases = {}
    for kind, base in bases.items():
        apev2.delete(base)  # an encoder's own tag
        for with_v1 in (False, True):
            for size in SIZES:
                name = "%s_%s_%d%s" % (kind, "v1" if with_v1 else "plain", size,
                                        os.path.splitext(base)[1])
                path = shutil.copy(base, os.path.join(out, name))
                before = os.path.getsize(path)
                tag = APEv2()
                for key, value in items_for(size):
                    tag[key] = value
                tag.save(path)
                assert os.path.getsize(path) - before == size, (name, os.path.getsize(path))
                # After the save: mutagen drops a trailer it finds behind the tag.
                if with_v1:
                    with open(path, "ab") as f:
                        f.write(trailer)
                cases[name] = {"fields": ape_fields(path), "v1": v1_fields(path)}
                assert (cases[name]["v1"] is not None) == with_v1, name
    print(json.dumps(cases))


def read():
    paths = [line for line in sys.stdin.read().split("\n") if line]
    print(json.dumps([{"ape": ape_fields(p), "id3": id3_fields(p), "v1": v1_fields(p)}
                      for p in paths]))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read()
    else:
        make(sys.argv[1])
