#!/usr/bin/python3
"""Writes MP3, AAC and WAV files whose ID3v2 tag holds one frame with format
flags: a text frame (TIT2, TPE1 of two values, TXXX) or a picture (APIC with
a JPEG by ffmpeg) under each ID3v2.4 flag and their pairs (grouping, data
length indicator, unsynchronisation, compression, encryption, a data length
indicator that disagrees with the body, an unsynchronisation flag the bytes do
not honour) and under the ID3v2.3 flags (grouping, compression, encryption).
mutagen writes no such frame, so the flags are applied here to the bodies
mutagen's frame classes write; zlib compresses. Beside the flagged frame each
tag holds a plain TALB. The audio is ffmpeg's (MP3, ADTS AAC) or sox's (WAV,
the tag in an "id3 " chunk).

Usage: frame_flags_files.py OUT_DIR   (prints one JSON object to stdout:
       "files": file name -> {"container", "version", "frame", "flags",
       "raw" (the flagged frame, Base64), "mutagen" (mutagen's reading of the
       file), "twin" (mutagen's reading of the same frame without flags),
       "exiftool" (exiftool's reading, for grouped frames)};
       "png": a PNG by ffmpeg, Base64)
       frame_flags_files.py read FILE...   (prints mutagen's reading of each
       file: path -> reading)
A reading: {"title": [...], "artist": [...], "album": [...], "catalog": [...],
"pictures": [{"mime", "type", "desc", "data" (Base64)}]}.
"""
import base64
import json
import os
import struct
import subprocess
import sys
import zlib

import mutagen.id3 as id3
from mutagen.id3._tags import ID3SaveConfig

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import encode_mp3, id3_tags, run, syncsafe, tone, unsynchronise  # noqa: E402

# v2.4 format flags, in the order their extra bytes follow the header.
GROUPING, COMPRESSION, ENCRYPTION, UNSYNC, LENGTH = 0x40, 0x08, 0x04, 0x02, 0x01
V24_FLAGS = {
    "grouping": GROUPING, "length": LENGTH, "unsync": UNSYNC,
    "grouping+length": GROUPING | LENGTH, "length+unsync": LENGTH | UNSYNC,
    "grouping+unsync": GROUPING | UNSYNC, "grouping+length+unsync": GROUPING | LENGTH | UNSYNC,
    "compression+length": COMPRESSION | LENGTH, "encryption": ENCRYPTION,
    "length mismatch": LENGTH, "unsync not honoured": UNSYNC,
}
# v2.3 format flags.
V23_GROUPING, V23_COMPRESSION, V23_ENCRYPTION = 0x20, 0x80, 0x40
V23_FLAGS = {"grouping": V23_GROUPING, "compression": V23_COMPRESSION,
             "encryption": V23_ENCRYPTION, "compression+grouping": V23_COMPRESSION | V23_GROUPING}
GROUP_ID = 0x81
METHOD = 0x80


def frame_bytes(frame_id, data, version, format_flags):
    size = syncsafe(len(data)) if version == 4 else struct.pack(">I", len(data))
    return frame_id.encode() + size + bytes([0, format_flags]) + data


def flagged_v24(frame_id, body, name):
    flags = V24_FLAGS[name]
    data = body
    if flags & ENCRYPTION:
        data = bytes([METHOD]) + bytes(b ^ 0x5A for b in body)
    if flags & COMPRESSION:
        data = zlib.compress(data)
    if flags & UNSYNC and name != "unsync not honoured":
        data = unsynchronise(data)
    if flags & LENGTH:
        data = syncsafe(len(body) + (1 if name == "length mismatch" else 0)) + data
    if flags & GROUPING:
        data = bytes([GROUP_ID]) + data
    return frame_bytes(frame_id, data, 4, flags)


def flagged_v23(frame_id, body, name):
    flags = V23_FLAGS[name]
    data = b""
    payload = body
    if flags & V23_COMPRESSION:
        data += struct.pack(">I", len(body))
        payload = zlib.compress(body)
    if flags & V23_ENCRYPTION:
        data += bytes([METHOD])
        payload = bytes(b ^ 0x5A for b in payload)
    if flags & V23_GROUPING:
        data += bytes([GROUP_ID])
    return frame_bytes(frame_id, data + payload, 3, flags)


def bodies(version, jpeg):
    """mutagen's bodies of the four frames, in UTF-16 with its byte-order mark
    FF FE (which unsynchronisation must escape), and of the plain TALB."""
    config = ID3SaveConfig(version, None)
    made = {
        "TIT2": id3.TIT2(encoding=1, text=["Flagged Title"]),
        "TPE1": id3.TPE1(encoding=1, text=["Artist One", "Artist Two"]),
        "TXXX": id3.TXXX(encoding=1, desc="CATALOGNUMBER", text=["CAT-0042"]),
        "APIC": id3.APIC(encoding=1, mime="image/jpeg", type=3, desc="Front", data=jpeg),
        "TALB": id3.TALB(encoding=1, text=["Plain Album"]),
    }
    return {key: frame._writeData(config) for key, frame in made.items()}


def tag_bytes(version, frames):
    area = b"".join(frames) + b"\0" * 64
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(area)) + area


def wav_with_chunk(wav, tag):
    chunk = b"id3 " + struct.pack("<I", len(tag)) + tag + (b"\0" if len(tag) & 1 else b"")
    data = wav + chunk
    return data[:4] + struct.pack("<I", len(data) - 8) + data[8:]


def reading(path):
    tags = id3_tags(path)
    texts = lambda key: [str(t) for t in tags[key].text] if tags is not None and key in tags else []
    catalog = tags.getall("TXXX:CATALOGNUMBER") if tags is not None else []
    pictures = tags.getall("APIC") if tags is not None else []
    return {"title": texts("TIT2"), "artist": texts("TPE1"), "album": texts("TALB"),
            "catalog": [str(t) for frame in catalog for t in frame.text],
            "pictures": [{"mime": p.mime, "type": int(p.type), "desc": p.desc,
                          "data": base64.b64encode(p.data).decode()} for p in pictures]}


def exiftool(paths):
    """exiftool's reading of the frames, by file name."""
    if not paths:
        return {}
    done = subprocess.run(["exiftool", "-j", "-b", "-ID3:Title", "-ID3:Artist",
                           "-ID3:UserDefinedText", "-ID3:Picture"] + paths,
                          check=True, capture_output=True, text=True)
    return {os.path.basename(row["SourceFile"]): row for row in json.loads(done.stdout)}


def make(out):
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")
    mp3 = os.path.join(out, "plain.mp3")
    encode_mp3(wav, mp3, "-id3v2_version", "0", "-write_xing", "0")
    aac = os.path.join(out, "plain.aac")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "64k", "-f", "adts", aac)
    jpeg_path = os.path.join(out, "picture.jpg")
    png_path = os.path.join(out, "new.png")
    for path, colour in ((jpeg_path, "red"), (png_path, "blue")):
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s=16x16",
            "-frames:v", "1", path)
    audio = {}
    for key, path in (("mp3", mp3), ("aac", aac), ("wav", wav)):
        with open(path, "rb") as f:
            audio[key] = f.read()
    with open(jpeg_path, "rb") as f:
        jpeg = f.read()
    with open(png_path, "rb") as f:
        png = f.read()
    assert jpeg.startswith(b"\xff\xd8\xff")

    cases = []  # (container, version, frame id, flag name)
    for frame_id in ("TIT2", "TPE1", "TXXX", "APIC"):
        cases += [("mp3", 4, frame_id, name) for name in V24_FLAGS]
        cases += [("mp3", 3, frame_id, name) for name in V23_FLAGS]
    # The other containers of this path, a few rows each.
    for container in ("aac", "wav"):
        cases += [(container, 4, "APIC", "length"), (container, 4, "TPE1", "grouping+length+unsync"),
                  (container, 4, "TIT2", "compression+length"), (container, 3, "TXXX", "grouping")]

    files = {}
    for container, version, frame_id, name in cases:
        made = bodies(version, jpeg)
        make_frame = flagged_v24 if version == 4 else flagged_v23
        flagged = make_frame(frame_id, made[frame_id], name)
        plain = frame_bytes(frame_id, made[frame_id], version, 0)
        album = frame_bytes("TALB", made["TALB"], version, 0)
        stem = f"{container}_v2{version}_{frame_id}_{name.replace('+', '_').replace(' ', '_')}"
        ext = "." + container
        paths = {}
        for kind, frame in (("flagged", flagged), ("twin", plain)):
            tag = tag_bytes(version, [frame, album])
            data = wav_with_chunk(audio["wav"], tag) if container == "wav" else tag + audio[container]
            paths[kind] = os.path.join(out, (stem if kind == "flagged" else stem + "_twin") + ext)
            with open(paths[kind], "wb") as f:
                f.write(data)
        files[stem + ext] = {"container": container, "version": version, "frame": frame_id,
                             "flags": name, "raw": base64.b64encode(flagged).decode(),
                             "mutagen": reading(paths["flagged"]), "twin": reading(paths["twin"])}
        os.remove(paths["twin"])
    grouped = [os.path.join(out, name) for name, case in files.items()
               if "grouping" in case["flags"] and "compression" not in case["flags"]]
    for name, row in exiftool(grouped).items():
        files[name]["exiftool"] = row
    for path in (wav, mp3, aac, jpeg_path, png_path):
        os.remove(path)
    print(json.dumps({"files": files, "png": base64.b64encode(png).decode()}))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "read":
        print(json.dumps({path: reading(path) for path in sys.argv[2:]}))
    elif len(sys.argv) == 2:
        make(sys.argv[1])
    else:
        sys.exit(__doc__)
