#!/usr/bin/python3
"""MP4 files for the item-list tests: AAC in m4a and mp4 written by ffmpeg
with -metadata (moov before mdat with +faststart, after it by default), and
copies tagged further by mutagen. Prints, as JSON, mutagen's reading of every
file: its atoms in file order and whether moov comes before mdat.

usage: mp4_mutagen.py FOLDER
"""
import base64
import json
import os
import shutil
import subprocess
import sys

from mutagen.mp4 import MP4, Atoms, MP4Cover, MP4FreeForm

FFMPEG_METADATA = [
    ("title", "Ünïcode Tïtle ♪"), ("artist", "Singer"), ("album", "Album"),
    ("date", "2001"), ("genre", "Pop"), ("comment", "Note"), ("track", "3/12"),
    ("disc", "1/2"), ("album_artist", "Band"), ("composer", "Writer"),
    ("copyright", "(c) Label"), ("grouping", "Group"),
]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def encode(name, extra):
    args = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=0.2", "-c:a", "aac", "-b:a", "32k"]
    for key, value in FFMPEG_METADATA:
        args += ["-metadata", f"{key}={value}"]
    run(args + extra + [name])


def image(name):
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=16x16",
         "-frames:v", "1", name])
    with open(name, "rb") as f:
        return f.read()


def tag(name, jpeg, png):
    f = MP4(name)
    f["©nam"] = ["Zwölf Töne"]
    f["©ART"] = ["Singer", "Guest"]
    f["trkn"] = [(5, 10)]
    f["disk"] = [(2, 3)]
    f["tmpo"] = [128]
    f["cpil"] = True
    f["covr"] = [MP4Cover(jpeg, MP4Cover.FORMAT_JPEG), MP4Cover(png, MP4Cover.FORMAT_PNG)]
    f["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(b"SF"), MP4FreeForm(b"ZOOM")]
    f["----:com.apple.iTunes:ISRC"] = [MP4FreeForm(b"USRC17607839")]
    f["----:com.apple.iTunes:CONDUCTOR"] = [MP4FreeForm("Dirigént".encode())]
    f["----:com.apple.iTunes:LANGUAGE"] = [MP4FreeForm(b"deu")]
    f["----:com.apple.iTunes:initialkey"] = [MP4FreeForm(b"Am")]
    f["----:org.example.tool:Session"] = [MP4FreeForm(b"42")]
    f.save()


def value_json(value):
    if isinstance(value, MP4Cover):
        return {"cover": base64.b64encode(bytes(value)).decode(), "format": int(value.imageformat)}
    if isinstance(value, MP4FreeForm):
        return {"bytes": base64.b64encode(bytes(value)).decode(), "format": int(value.dataformat)}
    if isinstance(value, str):
        return {"text": value}
    if isinstance(value, tuple):
        return {"pair": list(value)}
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"int": value}
    raise TypeError(f"unexpected value {value!r}")


def reading(path):
    f = MP4(path)
    atoms = []
    for key, values in (f.tags or {}).items():
        if not isinstance(values, list):
            values = [values]
        atoms.append({"key": key, "values": [value_json(v) for v in values]})
    with open(path, "rb") as stream:
        top = [atom.name for atom in Atoms(stream).atoms]
    return {"name": os.path.basename(path), "moovFirst": top.index(b"moov") < top.index(b"mdat"),
            "atoms": atoms}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    jpeg = image(os.path.join(folder, "cover.jpg"))
    png = image(os.path.join(folder, "cover.png"))
    plain = {
        "ffmpeg_fast.m4a": ["-movflags", "+faststart"],
        "ffmpeg_tail.m4a": [],
        "ffmpeg_tail.mp4": [],
    }
    files = []
    for name, extra in plain.items():
        path = os.path.join(folder, name)
        encode(path, extra)
        files.append(path)
        tagged = os.path.join(folder, "tagged_" + name.split("_", 1)[1])
        shutil.copyfile(path, tagged)
        tag(tagged, jpeg, png)
        files.append(tagged)
    json.dump({"files": [reading(path) for path in files]}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
