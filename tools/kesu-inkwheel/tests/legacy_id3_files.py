#!/usr/bin/python3
"""Writes MP3 files whose leading ID3v2 tag only the legacy review reads and
that hold a frame of size zero: ID3v2.2 and ID3v2.3 tags unsynchronised as a
whole, an ID3v2.4 tag with a footer,
and an ID3v2.2 tag flagged unsynchronised whose UTF-16 byte-order mark FF FE
was left unescaped. mutagen writes no such tag, so the headers, the layout
and the unsynchronisation are made here; the frame bodies are mutagen's own
(its frame classes' writer), the audio ffmpeg's. The script prints what
mutagen reads from each file.

Usage: legacy_id3_files.py OUT_DIR   (prints one JSON object to stdout)
"""
import json
import os
import sys

import mutagen.id3 as id3
from mutagen.id3._tags import ID3SaveConfig

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import plain_mp3, syncsafe, tone, unsynchronise  # noqa: E402


def text_body(cls, text, version):
    """mutagen's body of a text frame in UTF-16 with its byte-order mark FF FE,
    which unsynchronisation must escape."""
    return cls(encoding=1, text=[text])._writeData(ID3SaveConfig(max(version, 3), "/"))


def frame(frame_id, body, version):
    if version == 2:
        return frame_id.encode() + len(body).to_bytes(3, "big") + body
    size = syncsafe(len(body)) if version == 4 else len(body).to_bytes(4, "big")
    return frame_id.encode() + size + b"\x00\x00" + body


def tag(version, flags, body):
    header = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    footer = b"3DI" + header[3:] if flags & 0x10 else b""
    return header + body + footer


def frames(version, names, title, artist):
    """Title, an album frame of size zero, artist."""
    title_id, album_id, artist_id = names
    return (frame(title_id, text_body(id3.TIT2, title, version), version) +
            frame(album_id, b"", version) +
            frame(artist_id, text_body(id3.TPE1, artist, version), version))


V22 = ("TT2", "TAL", "TP1")
V2X = ("TIT2", "TALB", "TPE1")
PADDING = b"\x00" * 16


def main(out):
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")
    plain = os.path.join(out, "plain.mp3")
    plain_mp3(wav, plain)
    with open(plain, "rb") as f:
        audio = f.read()
    made = {
        "unsync_v23.mp3": tag(3, 0x80, unsynchronise(
            frames(3, V2X, "Unsync Title", "Unsync Artist") + PADDING)),
        "unsync_v22.mp3": tag(2, 0x80, unsynchronise(
            frames(2, V22, "Old Title", "Old Artist") + PADDING)),
        "footer_v24.mp3": tag(4, 0x10, frames(4, V2X, "Footer Title", "Footer Artist")),
        # Flagged, but the bytes were never unsynchronised.
        "bad_unsync_v22.mp3": tag(2, 0x80, frames(2, V22, "Bad Title", "Bad Artist") + PADDING),
    }
    cases = {}
    for name, tag_bytes in made.items():
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(tag_bytes + audio)
        tags = id3.ID3(path)
        one = lambda key: str(tags[key].text[0]) if key in tags else ""
        cases[name] = {"title": one("TIT2"), "artist": one("TPE1"), "album": one("TALB"),
                       "version": "2.%d" % tags.version[1], "tagBytes": len(tag_bytes)}
    assert b"\xff\xfe" in made["bad_unsync_v22.mp3"]
    assert b"\xff\xfe" not in made["unsync_v22.mp3"]
    os.remove(plain)
    os.remove(wav)
    print(json.dumps(cases))


if __name__ == "__main__":
    main(sys.argv[1])
