#!/usr/bin/python3
"""Audio files for the package edit tests, and mutagen's reading of them.

Usage:
  package_edits_files.py make OUT_DIR   writes tagged.mp3, tagged.aac, tagged.wav,
                                        tagged.aiff, the plain files, cover.png and
                                        odd.aiff (sox: an odd sound chunk whose pad
                                        byte the FORM size leaves out)
  package_edits_files.py read FILE      prints the ID3v2 frames mutagen reads as
                                        one JSON object {frame key: text}
"""
import json
import os
import shutil
import sys

import mutagen.id3 as id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import id3_tags, run  # noqa: E402


def fill(tags, png):
    tags.add(id3.TIT2(encoding=3, text=["Old title"]))
    tags.add(id3.TPE1(encoding=3, text=["Old artist"]))
    tags.add(id3.PRIV(owner="kesu.test", data=b"\x00\x01\x02private"))
    tags.add(id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER", text=["SF"]))
    tags.add(id3.COMM(encoding=3, lang="eng", desc="note", text=["kept comment"]))
    tags.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="front", data=png))


def make(out):
    wav = os.path.join(out, "plain.wav")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.0", "sine", "440")
    cover = os.path.join(out, "cover.png")
    run("ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", "color=c=red:s=4x2", "-frames:v", "1",
        cover)
    with open(cover, "rb") as f:
        png = f.read()
    aiff = os.path.join(out, "plain.aiff")
    run("sox", wav, aiff)
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "8", os.path.join(out, "odd.aiff"), "synth",
        "1001s", "sine", "440")
    run("ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "libmp3lame", "-id3v2_version", "0",
        "-write_xing", "0", os.path.join(out, "plain.mp3"))
    run("ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "aac", "-f", "adts",
        os.path.join(out, "plain.aac"))
    for name in ("mp3", "aac"):
        tagged = shutil.copyfile(os.path.join(out, "plain." + name),
                                 os.path.join(out, "tagged." + name))
        tags = id3.ID3()
        fill(tags, png)
        tags.save(tagged)
    for name, cls in (("wav", WAVE), ("aiff", AIFF)):
        tagged = shutil.copyfile(os.path.join(out, "plain." + name),
                                 os.path.join(out, "tagged." + name))
        f = cls(tagged)
        f.add_tags()
        fill(f.tags, png)
        f.save()


def read(path):
    tags = id3_tags(path)
    out = {}
    for key, frame in sorted(tags.items()):
        if isinstance(frame, id3.APIC):
            out[key] = "%s %d %s %s" % (frame.mime, frame.type, frame.desc, frame.data.hex())
        elif isinstance(frame, id3.PRIV):
            out[key] = frame.data.hex()
        else:
            out[key] = "/".join(str(t) for t in frame.text)
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        read(sys.argv[2])
