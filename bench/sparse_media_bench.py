#!/usr/bin/env python3
"""Media files that are one long walk of empty headers, and what they cost.

usage: sparse_media_bench.py [readers|build|all]   (default: all)

readers: for each container reader a 3 GiB sparse file (no disk used) of
zeros behind its magic (for Ogg: an Opus identification page and 300,000
empty pages of a second stream before the zeros; the "+junk" rows put
70,000 empty "JUNK" chunks before the zeros), read through the host
entry by bench/sparse_walk_tool over a counting pread host; reported: host
calls, seconds and the start of the result. A host call after LIMIT seconds
(the environment's LIMIT, default 120) is refused, and the row says
"stopped".

build: `kesu-indexer build` over a root of 1,000 generated tracks
(bench/gen_library.py) with the 3 GiB sparse WAV ("RIFF", size 0xFFFFFFFF,
"WAVE", zeros) beside them, and over the same root without it, in turn,
RUNS times each (9, or the environment's RUNS); reported: median wall times,
their ratio and the median of the rounds' own ratios; both should stay
within 1.2.

SPARSE_TOOL and INDEXER name other builds of the two programs (for example
of an older tree) in place of build/release's.
"""

import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from bench_library import INDEXER, ROOT, library

TOOL = os.environ.get("SPARSE_TOOL",
                      os.path.join(ROOT, "build", "release", "bench", "sparse_walk_tool"))
INDEXER = os.environ.get("INDEXER", INDEXER)
RUNS = int(os.environ.get("RUNS", "9"))
LIMIT = os.environ.get("LIMIT", "120")
SPARSE_BYTES = 3 << 30
TRACKS = 1000


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(serial, sequence, flags, packet):
    lacing = bytes([len(packet)]) if packet else b""
    page = bytearray(b"OggS" + bytes([0, flags]) + bytes(8) +
                     struct.pack("<III", serial, sequence, 0) + bytes([len(lacing)]) +
                     lacing + packet)
    page[22:26] = struct.pack("<I", ogg_crc(page))
    return bytes(page)


def ogg_head():
    opus = b"OpusHead" + bytes([1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0])
    return ogg_page(1, 0, 2, opus) + ogg_page(2, 0, 0, b"") * 300_000


ASF_HEADER = bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C")

READERS = [
    ("wav", b"RIFF\xff\xff\xff\xffWAVE"),
    ("wav+junk", b"RIFF\xff\xff\xff\xffWAVE" + b"JUNK\x00\x00\x00\x00" * 70_000),
    ("aiff", b"FORM\xff\xff\xff\xffAIFF"),
    ("aiff+junk", b"FORM\xff\xff\xff\xffAIFF" + b"JUNK\x00\x00\x00\x00" * 70_000),
    ("flac", b"fLaC"),
    ("ogg", None),
    ("mp4", b"\x00\x00\x00\x14ftypM4A \x00\x00\x00\x00M4A "),
    ("dsf", b"DSD "),
    ("dsdiff", b"FRM8" + b"\xff" * 8 + b"DSD "),
    ("caf", b"caff\x00\x01\x00\x00"),
    ("asf", ASF_HEADER),
    ("ape", b"MAC \x96\x0f"),
    ("tak", b"tBaK"),
]


def sparse_file(path, head):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(SPARSE_BYTES)


def readers(work):
    if not os.access(TOOL, os.X_OK):
        sys.exit(f"missing {TOOL}: build the release tree with KESU_BENCH=ON first")
    print(f"{'reader':>9} {'calls':>12} {'seconds':>9} {'stopped':>7}  result")
    for name, head in READERS:
        path = os.path.join(work, name)
        sparse_file(path, head if head is not None else ogg_head())
        done = subprocess.run([TOOL, LIMIT, path], capture_output=True, text=True, check=True)
        row = json.loads(done.stdout)
        print(f"{name:>9} {row['calls']:>12} {row['seconds']:>9.3f} "
              f"{'yes' if row['stopped'] else 'no':>7}  {row['result'][:70]}")
        os.remove(path)


def build(work):
    if not os.access(INDEXER, os.X_OK):
        sys.exit(f"missing {INDEXER}: build the release tree first")
    source = library(TRACKS)
    plain = os.path.join(work, "plain")
    shutil.copytree(source, plain, symlinks=True)
    with_sparse = os.path.join(work, "sparse")
    shutil.copytree(source, with_sparse, symlinks=True)
    sparse_file(os.path.join(with_sparse, "Chain - Empty Chunks.wav"),
                b"RIFF\xff\xff\xff\xffWAVE")
    walls = {"plain": [], "sparse": []}
    tracks = {}
    for _ in range(RUNS):
        for label, root in (("plain", plain), ("sparse", with_sparse)):
            index = os.path.join(work, "index")
            shutil.rmtree(index, ignore_errors=True)
            start = time.perf_counter()
            done = subprocess.run([INDEXER, "build", "--media-root", root, "--out", index],
                                  capture_output=True, text=True)
            walls[label].append(time.perf_counter() - start)
            if done.returncode != 0:
                sys.exit(f"build failed: {done.stderr}")
            tracks[label] = json.loads(done.stdout)["tracks"]
    plain_s, sparse_s = statistics.median(walls["plain"]), statistics.median(walls["sparse"])
    print(f"{'root':>22} {'tracks':>7} {'wallS':>8}")
    print(f"{'1000 tracks':>22} {tracks['plain']:>7} {plain_s:>8.3f}")
    print(f"{'+ 3 GiB sparse WAV':>22} {tracks['sparse']:>7} {sparse_s:>8.3f}")
    per_round = statistics.median(s / p for s, p in zip(walls["sparse"], walls["plain"]))
    print(f"{'ratio':>22} {'':>7} {sparse_s / plain_s:>8.2f}")
    print(f"{'ratio per round':>22} {'':>7} {per_round:>8.2f}")


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    if what not in ("readers", "build", "all"):
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="kesu-sparse-bench-")
    try:
        if what in ("readers", "all"):
            readers(work)
        if what in ("build", "all"):
            build(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
