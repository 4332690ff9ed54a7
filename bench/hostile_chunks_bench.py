#!/usr/bin/env python3
"""WAV and AIFF files of 200,000 empty chunks before their audio, beside
clean twins of the same size (one audio chunk), an M4A by ffmpeg whose moov
holds 100,000 empty udta boxes beside its twin of the same size (one free box
of those bytes) and the M4A as ffmpeg wrote it, and what each costs.

usage: hostile_chunks_bench.py

For each file: through the host entry (bench/sparse_walk_tool over a
counting pread host) the host calls and the median seconds; through
`kesu-indexer build` over a root holding that file alone the median scan
and build milliseconds the program reports and the read system calls of
one build (strace -f -c, read and pread64). RUNS (default 9) sets the
medians' runs; SPARSE_TOOL and INDEXER name other builds of the two programs
(for example of an older tree) in place of build/release's. Needs ffmpeg.
"""

import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from bench_library import INDEXER, ROOT

TOOL = os.environ.get("SPARSE_TOOL",
                      os.path.join(ROOT, "build", "release", "bench", "sparse_walk_tool"))
INDEXER = os.environ.get("INDEXER", INDEXER)
RUNS = int(os.environ.get("RUNS", "9"))
EMPTY_CHUNKS = 200_000
EMPTY_BOXES = 100_000
AUDIO = 64


def wav(empty_chunks, audio):
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
    body = (b"WAVE" + fmt + b"JUNK\0\0\0\0" * empty_chunks + b"data" +
            struct.pack("<I", audio) + bytes(audio))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(empty_chunks, audio):
    comm = b"COMM" + struct.pack(">IHIH", 18, 1, audio // 2, 16) + bytes.fromhex(
        "400BFA00000000000000")
    body = (b"AIFF" + comm + b"JUNK\0\0\0\0" * empty_chunks + b"SSND" +
            struct.pack(">III", audio + 8, 0, 0) + bytes(audio))
    return b"FORM" + struct.pack(">I", len(body)) + body


def ffmpeg_m4a(work):
    """A second of AAC by ffmpeg with a title, moov last as ffmpeg puts it."""
    path = os.path.join(work, "sine.m4a")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=1", "-c:a", "aac", "-b:a", "64k",
                    "-metadata", "title=Sine", path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def with_moov_fillers(m4a, fillers):
    """`m4a` with `fillers` first in its moov, which must be its last box, so
    that no chunk offset moves."""
    at = 0
    while True:
        size, kind = struct.unpack(">I4s", m4a[at:at + 8])
        if at + size == len(m4a):
            break
        at += size
    assert kind == b"moov", "ffmpeg wrote moov before the audio"
    return (m4a[:at] + struct.pack(">I", size + len(fillers)) + b"moov" + fillers +
            m4a[at + 8:])


def m4a_files(work):
    """(label, file name, bytes) of the hostile M4A, its twin and the M4A as
    ffmpeg wrote it."""
    m4a = ffmpeg_m4a(work)
    free = struct.pack(">I", EMPTY_BOXES * 8) + b"free" + bytes(EMPTY_BOXES * 8 - 8)
    return [("m4a, 100,000 udta", "Hostile - Boxes.m4a",
             with_moov_fillers(m4a, b"\0\0\0\x08udta" * EMPTY_BOXES)),
            ("m4a, clean twin", "Clean - Twin.m4a", with_moov_fillers(m4a, free)),
            ("m4a, by ffmpeg", "Clean - Sine.m4a", m4a)]


def strace_reads(args):
    done = subprocess.run(["strace", "-f", "-c", "-e", "trace=read,pread64", *args],
                          capture_output=True, text=True)
    total = 0
    for line in done.stderr.splitlines():
        match = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(read|pread64)$", line)
        if match:
            total += int(match.group(1))
    return total


def main():
    for tool in (TOOL, INDEXER):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the release tree with KESU_BENCH=ON first")
    work = tempfile.mkdtemp(prefix="kesu-hostile-chunks-")
    try:
        print(f"{'file':>22} {'bytes':>8} {'hostCalls':>10} {'hostS':>8} "
              f"{'scanMs':>8} {'buildMs':>8} {'fileReads':>9}")
        for label, name, data in [
                ("wav, 200,000 chunks", "Hostile - Chunks.wav", wav(EMPTY_CHUNKS, AUDIO)),
                ("wav, clean twin", "Clean - Twin.wav", wav(0, EMPTY_CHUNKS * 8 + AUDIO)),
                ("aiff, 200,000 chunks", "Hostile - Chunks.aiff", aiff(EMPTY_CHUNKS, AUDIO)),
                ("aiff, clean twin", "Clean - Twin.aiff", aiff(0, EMPTY_CHUNKS * 8 + AUDIO)),
                *m4a_files(work)]:
            root = os.path.join(work, "root")
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            path = os.path.join(root, name)
            with open(path, "wb") as f:
                f.write(data)
            calls, seconds = 0, []
            for _ in range(RUNS):
                done = subprocess.run([TOOL, "120", path], capture_output=True, text=True,
                                      check=True)
                row = json.loads(done.stdout)
                calls = row["calls"]
                seconds.append(row["seconds"])
            index = os.path.join(work, "index")
            build = [INDEXER, "build", "--media-root", root, "--out", index]
            scan, total = [], []
            for _ in range(RUNS):
                shutil.rmtree(index, ignore_errors=True)
                done = subprocess.run(build, capture_output=True, text=True, check=True)
                row = json.loads(done.stdout)
                scan.append(row["scanMs"])
                total.append(row["buildMs"])
            shutil.rmtree(index, ignore_errors=True)
            reads = strace_reads(build)
            print(f"{label:>22} {len(data):>8} {calls:>10} {statistics.median(seconds):>8.4f} "
                  f"{statistics.median(scan):>8.2f} {statistics.median(total):>8.2f} "
                  f"{reads:>9}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
