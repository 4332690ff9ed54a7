#!/usr/bin/python3
"""Files whose APEv2 tag (mutagen's writer: a title, two artists, an album, a
binary item and a front cover) stands before, after or beside Lyrics3 blocks
in front of an ID3v1 trailer (mutagen's ID3v1 writer) or at the end of the
file, over an MP3 and an ADTS AAC (ffmpeg), a WavPack (ffmpeg), a Musepack
(mpcenc), and a Monkey's Audio stream and two TAK streams laid out as
ape_sizes_files.py lays them (no encoder for them is at hand). The Lyrics3
blocks are built here, byte by byte, as the Lyrics3 v1 and v2.00 layouts give
them.

Layouts (the name's second part): bare (the tag alone), v1 (tag, trailer),
lyr2 (tag, Lyrics3v2 block, trailer; swept over lyrics lengths and block sizes
up to the 6-digit limit), lyr2first (Lyrics3v2 block, tag, trailer), lyr2only
(block and trailer, no tag), bad (a Lyrics3v2 block whose size is off by -1,
+1, or no number, before the trailer, at the end of the file, or before a
block that checks out), lyr1 (tag, Lyrics3v1 block of 0 to 5,100 bytes of
lyrics, trailer), lyr1long (5,101 bytes of lyrics), lyr1only (a Lyrics3v1
block, no tag), apesize (the lyr2 layout over tags of consecutive sizes),
unsure (a Lyrics3v1 block whose lyrics hold LYRICSBEGIN, LYRICSEND or a 0xFF
byte, with and without a tag), run (two blocks before the trailer, or blocks
at the end of the file with no trailer), runonly (such blocks, no tag); and
over MP3 and AAC only, a leading ID3v2 tag (mutagen's) before: id3 (a tag
and a Lyrics3v2 block that checks out), id3bad (a block whose size is off or
whose start is not certain, with and without a tag before it).

Usage:
  lyrics3_files.py OUT_DIR   writes the files and prints {name: case}, where a
                             case holds "layout", "kind", "ape" (what mutagen
                             reads of the tag before the blocks and trailer were
                             added: {key: [kind, hex]}, or null), "id3" (the
                             leading tag's title and artist, or null), "v1" (the
                             trailer's title, or null) and "tail" (bytes after
                             the tag: blocks and trailer)
  lyrics3_files.py read < PATHS
                             prints, for each path, {"ape": items or null (mutagen
                             finds no tag; where it does not step over the blocks,
                             read from a copy without them), "id3": {"title":
                             [...], "artist": [...]} of an ID3v2 tag, "v1": the
                             trailer's title or null}
"""
import json
import os
import shutil
import sys

from mutagen.apev2 import APEv2, APENoHeaderError, APEValue, BINARY
import mutagen.apev2 as apev2
from mutagen.id3 import ID3, ID3NoHeaderError, TIT2, TPE1
from mutagen.id3._id3v1 import MakeID3v1, find_id3v1

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from ape_sizes_files import monkeys_audio_stream, tak_stream  # noqa: E402
from fixture_tools import plain_mp3, run, tone  # noqa: E402

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                    "0000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
# Lyrics lengths around the ends of one field's 5-digit size.
LYRICS_LENGTHS = [0, 1, 9, 10, 99, 100, 99998, 99999]
V1_LENGTHS = [0, 1, 5099, 5100]


def lyrics3v2(lyrics_length, extra_fields=()):
    """LYRICSBEGIN, an IND field, a LYR field of `lyrics_length` bytes and
    `extra_fields` (id, length), the size of all that and LYRICS200."""
    body = b"LYRICSBEGIN" + b"IND00003110"
    lyr = (b"[00:01]la!" * (lyrics_length // 10 + 1))[:lyrics_length]
    body += b"LYR%05d" % len(lyr) + lyr
    for ident, length in extra_fields:
        body += ident + b"%05d" % length + b"x" * length
    return body, b"%06d" % len(body) + b"LYRICS200"


def largest_lyrics3v2():
    """A block of the largest size six digits hold, 999,999 bytes: nine INF
    fields of the largest 5-digit size and the LYR field the rest."""
    fields = [(b"INF", 99999)] * 9
    lyrics = 999999 - (11 + 11 + 8) - 9 * (8 + 99999)
    return lyrics3v2(lyrics, fields)


def lyrics3v1(length):
    return b"LYRICSBEGIN" + (b"la la la\r\n" * (length // 10 + 1))[:length] + b"LYRICSEND"


def id3v1_trailer():
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["Trailer title"]))
    tags.add(TPE1(encoding=3, text=["Trailer artist"]))
    return MakeID3v1(tags)


def mutagen_items(path):
    try:
        tags = APEv2(path)
    except APENoHeaderError:
        return None
    return {key: [value.kind, bytes(value).hex()] for key, value in tags.items()}


def items(path):
    """mutagen's items of the APEv2 tag. mutagen steps over one Lyrics3v2
    block before a trailer; where it finds no tag, those of a copy with the
    tag's last footer followed by the trailer alone."""
    found = mutagen_items(path)
    with open(path, "rb") as f:
        data = f.read()
    footer = data.rfind(b"APETAGEX")
    if found is not None or footer < 0:
        return found
    trailer = data[-128:] if data[-128:-125] == b"TAG" and len(data) - 128 >= footer + 32 else b""
    path += ".without_lyrics3"
    with open(path, "wb") as f:
        f.write(data[:footer + 32] + trailer)
    return mutagen_items(path)


def v1_title(path):
    with open(path, "rb") as f:
        tag, _ = find_id3v1(f)
    return None if tag is None else str(tag["TIT2"].text[0])


def id3_texts(path):
    try:
        tags = ID3(path, load_v1=False)
    except ID3NoHeaderError:
        return {}
    return {field: [str(t) for t in tags[key].text] for field, key in
            (("title", "TIT2"), ("artist", "TPE1")) if key in tags}


def save_tag(path, album_length):
    tag = APEv2()
    tag["Title"] = "Ape Title"
    tag["Artist"] = ["Singer One", "Singer Two"]
    tag["Album"] = "A" * album_length
    tag["Blob"] = APEValue(b"\x00\x01\x02binary", BINARY)
    tag["Cover Art (Front)"] = APEValue(b"cover.png\x00" + PNG, BINARY)
    tag.save(path)


def leading_id3v2(out):
    """mutagen's ID3v2 tag of a title and an artist, as bytes."""
    path = os.path.join(out, "leading.id3")
    open(path, "wb").close()
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["Id3 title"]))
    tags.add(TPE1(encoding=3, text=["Id3 artist"]))
    tags.save(path, v1=0)
    with open(path, "rb") as f:
        return f.read()


class Layout:
    """A file: `tail` (the bytes after the tag, or after the audio without
    one), a tag or none, the block `first` before the tag, a leading ID3v2
    tag (MP3 and AAC only)."""

    def __init__(self, name, layout, tail, tag=True, first=b"", id3=False, album=3):
        self.name, self.layout, self.tail, self.tag = name, layout, tail, tag
        self.first, self.id3, self.album = first, id3, album

    def trailer(self):
        return self.tail[-128:-125] == b"TAG"


def v2_bad(size_delta=None):
    """A Lyrics3v2 block whose size is off by `size_delta`, or no number."""
    body, _ = lyrics3v2(10)
    digits = b"00004a" if size_delta is None else b"%06d" % (len(body) + size_delta)
    return body + digits + b"LYRICS200"


def layouts():
    trailer = id3v1_trailer()
    v2 = b"".join(lyrics3v2(10))
    v1 = lyrics3v1(10)
    out = [Layout("bare", "bare", b""), Layout("v1", "v1", trailer)]
    for n in LYRICS_LENGTHS:
        out.append(Layout("lyr2_%d" % n, "lyr2", b"".join(lyrics3v2(n)) + trailer))
    body, end = largest_lyrics3v2()
    assert end.startswith(b"999999")
    out.append(Layout("lyr2_largest", "lyr2", body + end + trailer))
    out.append(Layout("lyr2first", "lyr2first", trailer, first=v2))
    out.append(Layout("lyr2only", "lyr2only", v2 + trailer, tag=False))
    for name, delta in (("short", -1), ("long", 1), ("nan", None)):
        out.append(Layout("bad_" + name, "bad", v2_bad(delta) + trailer))
    out.append(Layout("bad_end", "bad", v2_bad(1)))
    out.append(Layout("bad_first", "bad", v2_bad(1) + v2 + trailer))
    for n in V1_LENGTHS:
        out.append(Layout("lyr1_%d" % n, "lyr1", lyrics3v1(n) + trailer))
    out.append(Layout("lyr1long", "lyr1long", lyrics3v1(5101) + trailer))
    out.append(Layout("lyr1only", "lyr1only", v1 + trailer, tag=False))
    out.append(Layout("lyr1only_end", "lyr1only", v1, tag=False))
    for album in range(1, 9):
        out.append(Layout("apesize_%d" % album, "lyr2", v2 + trailer, album=album))
    # Lyrics that leave two places for the block's start.
    unsure = {"begin": b"LYRICSBEGINla la\r\nLYRICSBEGINla\r\nLYRICSEND",
              "begin_last": b"LYRICSBEGINla la\r\nLYRICSBEGINLYRICSEND",
              "end": b"LYRICSBEGINla\r\nLYRICSENDla la\r\nLYRICSEND",
              "ff": b"LYRICSBEGINla\xffla\r\nLYRICSEND"}
    for name, block in unsure.items():
        out.append(Layout("unsure_" + name, "unsure", block + trailer))
    out.append(Layout("unsure_end_of_file", "unsure", unsure["begin"]))
    out.append(Layout("unsure_only", "unsure", unsure["begin"] + trailer, tag=False))
    # Blocks one after another, and blocks with no trailer after them.
    large, large_end = lyrics3v2(6000)
    for name, tail in (("v2_v2", v2 + v2 + trailer), ("v1_v2", v1 + v2 + trailer),
                       ("large_v2_v1", large + large_end + v1 + trailer), ("v2_end", v2),
                       ("v2_v2_end", v2 + v2), ("v1_end", v1), ("largest_end", body + end)):
        out.append(Layout("run_" + name, "run", tail))
    out.append(Layout("runonly_v2_v2", "runonly", v2 + v2 + trailer, tag=False))
    out.append(Layout("runonly_v2_end", "runonly", v2, tag=False))
    # A leading ID3v2 tag: the edit goes to it, whatever the blocks hide.
    out.append(Layout("id3_lyr2", "id3", v2 + trailer, id3=True))
    out.append(Layout("id3_run", "id3", v2 + v2, id3=True))
    for name, tail in (("short", v2_bad(-1) + trailer), ("nan", v2_bad() + trailer),
                       ("end", v2_bad(1)), ("unsure", unsure["begin"] + trailer)):
        out.append(Layout("id3bad_" + name, "id3bad", tail, id3=True))
        out.append(Layout("id3bad_%s_noape" % name, "id3bad", tail, tag=False, id3=True))
    return out


def make(out):
    wav = os.path.join(out, "tone.wav")
    cd = os.path.join(out, "cd.wav")
    tone(wav, 44100, "0.2")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", cd, "synth", "0.3", "sine", "440")
    bases = {"mp3": os.path.join(out, "base.mp3"), "aac": os.path.join(out, "base.aac"),
             "wv": os.path.join(out, "base.wv"), "mpc": os.path.join(out, "base.mpc")}
    plain_mp3(wav, bases["mp3"])
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-map_metadata", "-1", "-c:a", "aac", "-b:a",
        "64k", "-f", "adts", bases["aac"])
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-map_metadata", "-1", "-c:a", "wavpack",
        bases["wv"])
    run("mpcenc", "--silent", "--overwrite", cd, bases["mpc"])
    for kind, data in (("ape", monkeys_audio_stream()), ("tak", tak_stream(True)),
                       ("tak-open", tak_stream(False))):
        bases[kind] = os.path.join(out, "base_%s.%s" % (kind, kind.split("-")[0]))
        with open(bases[kind], "wb") as f:
            f.write(data)

    leading = leading_id3v2(out)
    cases = {}
    for kind, base in bases.items():
        apev2.delete(base)  # an encoder's own tag
        ext = os.path.splitext(base)[1]
        with open(base, "rb") as f:
            audio = f.read()
        tagged_path = os.path.join(out, "tagged_%s%s" % (kind, ext))
        for plan in layouts():
            if plan.id3 and kind not in ("mp3", "aac"):
                continue
            shutil.copy(base, tagged_path)
            ape = None
            if plan.tag:
                save_tag(tagged_path, plan.album)
                ape = items(tagged_path)
            with open(tagged_path, "rb") as f:
                tagged = f.read()
            data = audio + plan.first + tagged[len(audio):] + plan.tail
            if plan.id3:
                data = leading + data
            path = os.path.join(out, "%s_%s%s" % (kind, plan.name, ext))
            with open(path, "wb") as f:
                f.write(data)
            cases[os.path.basename(path)] = {
                "layout": plan.layout, "kind": kind, "ape": ape,
                "id3": {"title": "Id3 title", "artist": "Id3 artist"} if plan.id3 else None,
                "v1": v1_title(path) if plan.trailer() else None,
                "tail": plan.tail.hex()}
            # mutagen steps over one Lyrics3v2 block before a trailer that
            # ends where its size says, and no other.
            if plan.layout in ("lyr2", "lyr2first", "v1", "bare"):
                assert mutagen_items(path) == ape, path
            if plan.layout in ("run", "unsure"):
                assert mutagen_items(path) is None, path
    print(json.dumps(cases))


def read():
    paths = [line for line in sys.stdin.read().split("\n") if line]
    print(json.dumps([{"ape": items(p), "id3": id3_texts(p), "v1": v1_title(p)} for p in paths]))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read()
    else:
        make(sys.argv[1])
