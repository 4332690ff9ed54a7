#!/usr/bin/python3
"""Writes WAV and AIFF files whose chunk sizes do not match the stream:
streams that ffmpeg and sox wrote to a pipe (sizes left unset), copies cut by
`head -c` inside a chunk header (a sweep of cut lengths inside the data
chunk's header and inside a trailing "id3 " chunk's header), and files whose
RIFF size is right but ends in a stray fragment of fewer than 8 bytes.

Usage: streamed_wav_files.py OUT_DIR   (prints one JSON object to stdout:
       file name -> {"kind": ..., and for a cut the cut length})
       streamed_wav_files.py read FILE   (prints mutagen's and ffprobe's
       reading: title, artist, duration, and the RIFF and data sizes)
"""
import json
import os
import struct
import subprocess
import sys

import mutagen.id3 as id3
from mutagen.wave import WAVE

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import chunks, run, tone  # noqa: E402


def piped(path, *cmd):
    """`cmd` writing to a pipe, as a recorder's output reaches a file."""
    done = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL)
    with open(path, "wb") as f:
        f.write(done.stdout)


def head_c(source, path, count):
    with open(path, "wb") as f:
        subprocess.run(["head", "-c", str(count), source], check=True, stdout=f)


def make(out):
    cases = {}
    sox = ["sox", "-n", "-r", "8000", "-c", "1", "-b", "16"]
    piped(os.path.join(out, "ffmpeg_pipe.wav"), "ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi",
          "-i", "sine=d=1", "-metadata", "title=Piped", "-f", "wav", "pipe:1")
    piped(os.path.join(out, "sox_pipe.wav"), *sox, "-t", "wav", "-", "synth", "1", "sine", "440")
    # 24-bit stereo: a fact chunk, and SoX's unknown length rounded to frames.
    piped(os.path.join(out, "sox_pipe_24.wav"), "sox", "-n", "-r", "8000", "-c", "2", "-b", "24",
          "-t", "wav", "-", "synth", "1", "sine", "440")
    for name in ("ffmpeg_pipe.wav", "sox_pipe.wav", "sox_pipe_24.wav"):
        cases[name] = {"kind": "piped"}
    piped(os.path.join(out, "ffmpeg_pipe.aiff"), "ffmpeg", "-v", "error", "-nostdin", "-f",
          "lavfi", "-i", "sine=d=1", "-f", "aiff", "pipe:1")
    piped(os.path.join(out, "sox_pipe.aiff"), *sox, "-t", "aiff", "-", "synth", "1", "sine", "440")
    cases["ffmpeg_pipe.aiff"] = cases["sox_pipe.aiff"] = {"kind": "piped aiff"}

    # A tone with an ID3 chunk after its audio (mutagen's place for it) and
    # one with a LIST chunk before it (ffmpeg's), cut inside a chunk header.
    tagged = os.path.join(out, "tagged.wav")
    tone(tagged, 8000, "0.5")
    wave = WAVE(tagged)
    wave.add_tags()
    wave.tags.add(id3.TIT2(encoding=3, text=["Whole"]))
    wave.save()
    listed = os.path.join(out, "listed.wav")
    run("ffmpeg", "-v", "error", "-nostdin", "-y", "-i", tagged, "-metadata", "title=Whole",
        listed)
    for source, chunk_id in ((tagged, "id3 "), (listed, "data")):
        with open(source, "rb") as f:
            offset = next(at for cid, at, _ in chunks(f.read()) if cid == chunk_id)
        for kept in range(1, 8):
            name = f"cut_{chunk_id.strip()}_{kept}.wav"
            head_c(source, os.path.join(out, name), offset + kept)
            cases[name] = {"kind": "cut", "length": offset + kept}

    # The RIFF size counts a few stray bytes after the last chunk.
    plain = os.path.join(out, "plain.wav")
    tone(plain, 8000, "0.5")
    with open(plain, "rb") as f:
        base = f.read()
    for stray in range(1, 8):
        data = bytearray(base + bytes(range(1, stray + 1)))
        data[4:8] = struct.pack("<I", len(data) - 8)
        name = f"fragment_{stray}.wav"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        cases[name] = {"kind": "fragment", "stray": stray}
    for name in ("tagged.wav", "listed.wav", "plain.wav"):
        os.remove(os.path.join(out, name))
    print(json.dumps(cases))


def read(path):
    wave = WAVE(path)
    tags = wave.tags or {}
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags",
         "-of", "json", path], check=True, capture_output=True, text=True).stdout)["format"]
    with open(path, "rb") as f:
        data = f.read()
    sizes = {cid: size for cid, _, size in chunks(data)}
    print(json.dumps({
        "title": str(tags["TIT2"].text[0]) if "TIT2" in tags else "",
        "artist": str(tags["TPE1"].text[0]) if "TPE1" in tags else "",
        "duration": wave.info.length,
        "ffprobe_duration": float(probe.get("duration", "0")),
        "ffprobe_artist": probe.get("tags", {}).get("artist", ""),
        "riff": struct.unpack("<I", data[4:8])[0], "length": len(data),
        "data": sizes.get("data", -1)}))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) == 2:
        make(sys.argv[1])
    else:
        sys.exit(__doc__)
