#!/usr/bin/python3
"""Writes streams that begin with the signature of a chunked container the
media adapter does not read, over quiet 24-bit PCM: the big-endian WAV
(RIFX) sox writes, its bytes under "RF64", under "RIFF" with the form type
"AVI " and under "FORM" with the form type "8SVX", that RIFX file behind an
ID3v2 tag mutagen puts in front of it, and the same kinds as the tools write
them (an RF64 WAV by ffmpeg, an AVI by ffmpeg, an 8SVX by sox). Beside them
the RIFX bytes under "JUNK", no signature at all, where the PCM bytes look
like MPEG frames to a frame search.

Usage: foreign_container_files.py OUT_DIR   (prints one JSON object to
       stdout: file name -> {"signature": the first 4 bytes after a leading
       tag, "sox": whether sox reads the file})
"""
import json
import os
import subprocess
import sys

import mutagen.id3 as id3

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import run  # noqa: E402

QUIET_PCM = ["-b", "24", "-e", "signed-integer", "-c", "2", "-r", "44100"]
TONE = ["synth", "0.3", "sine", "440", "vol", "0.001"]


def sox_reads(path, kind=None):
    cmd = ["sox", *(["-t", kind] if kind else []), path, "-n", "stat"]
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def make(out):
    at = lambda name: os.path.join(out, name)  # noqa: E731
    run("sox", "-n", *QUIET_PCM, "-B", at("rifx.wav"), *TONE)
    with open(at("rifx.wav"), "rb") as f:
        rifx = f.read()
    assert rifx[:4] == b"RIFX" and rifx[8:12] == b"WAVE", rifx[:12]
    renamed = {
        "rf64_bytes.wav": b"RF64" + rifx[4:],
        "avi_bytes.avi": b"RIFF" + rifx[4:8] + b"AVI " + rifx[12:],
        "8svx_bytes.8svx": b"FORM" + rifx[4:8] + b"8SVX" + rifx[12:],
        "junk_bytes.wav": b"JUNK" + rifx[4:],
    }
    for name, data in renamed.items():
        with open(at(name), "wb") as f:
            f.write(data)
    # What an edit that took the RIFX for MPEG left.
    with open(at("id3_rifx.wav"), "wb") as f:
        f.write(rifx)
    tag = id3.ID3()
    tag.add(id3.TIT2(encoding=3, text=["Tagged"]))
    tag.save(at("id3_rifx.wav"))
    run("ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.3", "-c:a",
        "pcm_s24le", "-rf64", "always", at("ffmpeg_rf64.wav"))
    run("ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.3", "-c:a",
        "pcm_s24le", at("ffmpeg.avi"))
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "8", at("sox.8svx"), *TONE)
    cases = {}
    for name in ("rifx.wav", *renamed, "id3_rifx.wav", "ffmpeg_rf64.wav", "ffmpeg.avi",
                 "sox.8svx"):
        with open(at(name), "rb") as f:
            data = f.read(4096)
        start = 0
        if data[:3] == b"ID3":
            for b in data[6:10]:
                start = (start << 7) | (b & 0x7F)
            start += 10
        cases[name] = {"signature": data[start:start + 4].decode("latin-1"),
                       "sox": sox_reads(at(name), "wav" if name == "rifx.wav" else None)}
    print(json.dumps(cases))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make(sys.argv[1])
