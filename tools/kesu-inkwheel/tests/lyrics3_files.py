#!/usr/bin/python3
"""Files whose APEv2 tag (mutagen's writer: a title, two artists, an album, a
binary item and a front cover) stands before, after or beside a Lyrics3 block
in front of an ID3v1 trailer (mutagen's ID3v1 writer), over an MP3 and an
ADTS AAC (ffmpeg), a WavPack (ffmpeg), a Musepack (mpcenc), and a Monkey's
Audio stream and two TAK streams laid out as ape_sizes_files.py lays them
(no encoder for them is at hand). The Lyrics3 blocks are built here, byte by
byte, as the Lyrics3 v1 and v2.00 layouts give them.

Layouts (the name's second part): bare (the tag alone), v1 (tag, trailer),
lyr2 (tag, Lyrics3v2 block, trailer; swept over lyrics lengths and block sizes
up to the 6-digit limit), lyr2first (Lyrics3v2 block, tag, trailer), lyr2only
(block and trailer, no tag), bad (a Lyrics3v2 block whose size is off by -1,
+1, or no number), lyr1 (tag, Lyrics3v1 block of 0 to 5,100 bytes of
lyrics, trailer), lyr1long (5,101 bytes of lyrics), lyr1only (a Lyrics3v1 block
and trailer, no tag), apesize (the lyr2 layout over tags of consecutive sizes).

Usage:
  lyrics3_files.py OUT_DIR   writes the files and prints {name: case}, where a
                             case holds "layout", "kind", "ape" (what mutagen
                             reads of the tag before the block and trailer were
                             added: {key: [kind, hex]}), "v1" (the trailer's title)
                             and "tail" (bytes after the tag: block and trailer)
  lyrics3_files.py read < PATHS
                             prints, for each path, {"ape": items or null (mutagen
                             finds no tag; before a Lyrics3v1 block, which mutagen
                             does not step over, read from a copy without the block),
                             "id3": {"title": [...], "artist": [...]}
                             of an ID3v2 tag, "v1": the trailer's title or null}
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


def items(path):
    """mutagen's items of the APEv2 tag; before a Lyrics3v1 block, which
    mutagen does not step over, those of a copy without the block."""
    with open(path, "rb") as f:
        data = f.read()
    if data[-137:-128] == b"LYRICSEND":
        path += ".without_lyrics3"
        with open(path, "wb") as f:
            f.write(data[:data.rfind(b"LYRICSBEGIN")] + data[-128:])
    try:
        tags = APEv2(path)
    except APENoHeaderError:
        return None
    return {key: [value.kind, bytes(value).hex()] for key, value in tags.items()}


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


def layouts():
    """(name, layout, build): build(base, tagged) gives the file's bytes from
    the audio alone and the audio with the tag, and the tail after the tag."""
    trailer = id3v1_trailer()
    out = [("bare", "bare", lambda base, tagged: (tagged, b"")),
           ("v1", "v1", lambda base, tagged: (tagged + trailer, trailer))]

    def with_block(block):
        return lambda base, tagged: (tagged + block + trailer, block + trailer)

    for n in LYRICS_LENGTHS:
        body, end = lyrics3v2(n)
        out.append(("lyr2_%d" % n, "lyr2", with_block(body + end)))
    body, end = largest_lyrics3v2()
    assert end.startswith(b"999999")
    out.append(("lyr2_largest", "lyr2", with_block(body + end)))
    body, end = lyrics3v2(10)
    block = body + end
    out.append(("lyr2first", "lyr2first",
                lambda base, tagged: (base + block + tagged[len(base):] + trailer, trailer)))
    out.append(("lyr2only", "lyr2only", lambda base, tagged: (base + block + trailer,
                                                              block + trailer)))
    size = len(body)
    for name, digits in (("short", b"%06d" % (size - 1)), ("long", b"%06d" % (size + 1)),
                         ("nan", b"00004a")):
        out.append(("bad_" + name, "bad", with_block(body + digits + b"LYRICS200")))
    for n in V1_LENGTHS:
        out.append(("lyr1_%d" % n, "lyr1", with_block(lyrics3v1(n))))
    out.append(("lyr1long", "lyr1long", with_block(lyrics3v1(5101))))
    out.append(("lyr1only", "lyr1only",
                lambda base, tagged: (base + lyrics3v1(10) + trailer, lyrics3v1(10) + trailer)))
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

    cases = {}
    for kind, base in bases.items():
        apev2.delete(base)  # an encoder's own tag
        ext = os.path.splitext(base)[1]
        with open(base, "rb") as f:
            audio = f.read()
        tagged_path = os.path.join(out, "tagged_%s%s" % (kind, ext))
        plans = [(name, layout, build, 3) for name, layout, build in layouts()]
        # The lyr2 layout over tags of eight consecutive sizes.
        body, end = lyrics3v2(10)
        for album in range(1, 9):
            plans.append(("apesize_%d" % album, "lyr2",
                          lambda base, tagged: (tagged + body + end + id3v1_trailer(),
                                                body + end + id3v1_trailer()), album))
        for name, layout, build, album in plans:
            shutil.copy(base, tagged_path)
            save_tag(tagged_path, album)
            ape = items(tagged_path)
            with open(tagged_path, "rb") as f:
                tagged = f.read()
            data, tail = build(audio, tagged)
            path = os.path.join(out, "%s_%s%s" % (kind, name, ext))
            with open(path, "wb") as f:
                f.write(data)
            has_tag = not layout.endswith("only")
            cases[os.path.basename(path)] = {
                "layout": layout, "kind": kind, "ape": ape if has_tag else None,
                "v1": v1_title(path) if layout != "bare" else None, "tail": tail.hex()}
            # mutagen steps over a Lyrics3v2 block that ends where its size says.
            if layout in ("lyr2", "lyr2first", "v1", "bare", "lyr1"):
                assert items(path) == ape, path
    print(json.dumps(cases))


def read():
    paths = [line for line in sys.stdin.read().split("\n") if line]
    print(json.dumps([{"ape": items(p), "id3": id3_texts(p), "v1": v1_title(p)} for p in paths]))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read()
    else:
        make(sys.argv[1])
