#!/usr/bin/python3
"""Real audio files for the plan sequence test, and mutagen's reading of them.

Usage:
  plan_sequence_files.py make OUT_DIR   writes tone.mp3, tone.flac, tone.ogg, tone.opus,
                                        tone.wav, tone.aiff, tone.m4a, tone.wv,
                                        tone.wma, tone.caf and tone.mpc, each but
                                        the WAV and AIFF with a title and an artist
                                        from its encoder
  plan_sequence_files.py read NAME... < PATHS
                                        prints {"mutagen": [...], "ffprobe": [...]}:
                                        for each path (one a line on stdin; a CAF
                                        file's Information chunk read here) the object
                                        {key: [texts]} of "title", "artist", "album",
                                        "genre", "track" and every custom NAME the file
                                        holds; for each path written "probe PATH" the
                                        tags ffprobe reads and its complaints
"""
import json
import os
import subprocess
import sys

import mutagen
from mutagen.apev2 import APEv2File
from mutagen.asf import ASF
from mutagen.mp4 import MP4

SECONDS = "10"


def run_all(commands):
    # One at a time would be slow on a loaded machine: the encoders run side by side.
    running = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
               for c in commands]
    for command, process in zip(commands, running):
        _, err = process.communicate()
        if process.returncode != 0:
            sys.exit("%s failed: %s" % (command[0], err.decode(errors="replace")))


def make(out):
    wav = os.path.join(out, "tone.wav")
    # Ogg Vorbis, Opus and Musepack at the bit rates of music: a comment packet
    # keeps the padding the padding rule allows, 10 KiB + 1% of the audio, and
    # that stays within 1% of the file only at such sizes.
    noise = os.path.join(out, "noise.wav")
    run_all([["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", SECONDS, "sine",
              "440"],
             ["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth", SECONDS,
              "pinknoise"]])
    meta = ["-metadata", "title=Encoder title", "-metadata", "artist=Encoder artist"]
    commands = [["sox", wav, os.path.join(out, "tone.aiff")]]
    for name, codec in (("tone.mp3", ["-c:a", "libmp3lame", "-b:a", "64k"]),
                        ("tone.m4a", ["-c:a", "aac", "-b:a", "64k"]),
                        ("tone.wv", ["-c:a", "wavpack"]),
                        ("tone.wma", ["-c:a", "wmav2", "-b:a", "64k"]),
                        ("tone.caf", ["-c:a", "alac"])):
        commands.append(["ffmpeg", "-v", "error", "-y", "-i", wav, *codec, *meta,
                         os.path.join(out, name)])
    commands.append(["flac", "--silent", "-f", "-T", "TITLE=Encoder title", "-T",
                     "ARTIST=Encoder artist", "-o", os.path.join(out, "tone.flac"), wav])
    commands.append(["mpcenc", "--silent", "--overwrite", "--title", "Encoder title",
                     "--artist", "Encoder artist", noise, os.path.join(out, "tone.mpc")])
    commands.append(["oggenc", "--quiet", "-q", "3", "-t", "Encoder title", "-a",
                     "Encoder artist", "-o", os.path.join(out, "tone.ogg"), noise])
    commands.append(["opusenc", "--quiet", "--hard-cbr", "--bitrate", "192", "--title",
                     "Encoder title", "--artist", "Encoder artist", noise,
                     os.path.join(out, "tone.opus")])
    run_all(commands)


def probe(paths):
    """The format and stream tags ffprobe reads, keys in lower case, and its complaints."""
    command = ["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
               "json"]
    running = [subprocess.Popen(command + [p], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
               for p in paths]
    out = []
    for process in running:
        text, err = process.communicate()
        shown = json.loads(text) if process.returncode == 0 else {}
        tags = {}
        for part in [shown.get("format", {})] + shown.get("streams", []):
            for key, value in part.get("tags", {}).items():
                tags.setdefault(key.lower(), value)
        out.append({"tags": tags, "errors": err.decode(errors="replace")})
    return out


ID3_KEYS = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "genre": "TCON",
            "track": "TRCK"}
VORBIS_KEYS = {"title": "title", "artist": "artist", "album": "album", "genre": "genre",
               "track": "tracknumber"}
MP4_KEYS = {"title": "\xa9nam", "artist": "\xa9ART", "album": "\xa9alb", "genre": "\xa9gen",
            "track": "trkn"}
ASF_KEYS = {"title": "Title", "artist": "Author", "album": "WM/AlbumTitle",
            "genre": "WM/Genre", "track": "WM/TrackNumber"}
APE_KEYS = {"title": "Title", "artist": "Artist", "album": "Album", "genre": "Genre",
            "track": "Track"}


def mp4_texts(key, values):
    if key == "trkn":
        return ["%d/%d" % v if v[1] else "%d" % v[0] for v in values]
    return [v.decode("utf-8") if isinstance(v, bytes) else str(v) for v in values]


CAF_KEYS = {"title": "title", "artist": "artist", "album": "album", "genre": "genre",
            "track": "track number"}


def caf_info(path):
    """The key-value pairs of a CAF file's Information chunks, which mutagen does not read."""
    with open(path, "rb") as f:
        data = f.read()
    pairs = {}
    at = 8
    while at + 12 <= len(data):
        kind = data[at:at + 4]
        size = int.from_bytes(data[at + 4:at + 12], "big")
        body = data[at + 12:at + 12 + size]
        if kind == b"info":
            texts = body[4:].split(b"\0")
            for i in range(int.from_bytes(body[:4], "big")):
                pairs[texts[2 * i].decode("utf-8")] = texts[2 * i + 1].decode("utf-8")
        at += 12 + size
    return pairs


def read(path, customs):
    if path.endswith(".caf"):
        pairs = caf_info(path)
        keys = list(CAF_KEYS.items()) + [(n, n) for n in customs]
        return {field: pairs[key].split(",") for field, key in keys if key in pairs}
    f = mutagen.File(path)
    tags = f.tags
    out = {}
    if tags is None:
        return out
    if isinstance(f, MP4):
        for field, key in MP4_KEYS.items():
            if key in tags:
                out[field] = mp4_texts(key, tags[key])
        for name in customs:
            key = "----:com.apple.iTunes:" + name
            if key in tags:
                out[name] = mp4_texts(key, tags[key])
    elif isinstance(f, ASF):
        for field, key in list(ASF_KEYS.items()) + [(n, n) for n in customs]:
            if key in tags:
                out[field] = [str(v) for v in tags[key]]
    elif isinstance(f, APEv2File):
        for field, key in list(APE_KEYS.items()) + [(n, n) for n in customs]:
            if key in tags:
                out[field] = str(tags[key]).split("\0")
    elif hasattr(tags, "getall"):
        for field, key in ID3_KEYS.items():
            if key in tags:
                out[field] = [str(t) for t in tags[key].text]
        for name in customs:
            frames = tags.getall("TXXX:" + name)
            if frames:
                out[name] = [str(t) for frame in frames for t in frame.text]
    else:
        for field, key in list(VORBIS_KEYS.items()) + [(n, n) for n in customs]:
            if key in tags:
                out[field] = list(tags[key])
    return out


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return
    customs = sys.argv[2:]
    lines = [line for line in sys.stdin.read().split("\n") if line]
    # A path after "probe " is also read by ffprobe.
    paths = [line[len("probe "):] if line.startswith("probe ") else line for line in lines]
    probed = [p for line, p in zip(lines, paths) if line.startswith("probe ")]
    print(json.dumps({"mutagen": [read(p, customs) for p in paths], "ffprobe": probe(probed)},
                     ensure_ascii=False))


main()
