#!/usr/bin/env python3
"""Finds the largest generated library that `kesu-indexer build` still builds.

usage: index_capacity_bench.py [--step S] [N ...]   (default: 100000 200000 300000)

The libraries are those of bench/gen_library.py (catalogue-like names: about
twenty tracks an artist, titles of one to four words, provider codes). Each
size N is built RUNS times (3, or the environment's RUNS) by this tree's
release build; reported: tracks, keys, the size of keys.fst, the median wall
time and the largest peak memory of the build, and the most bytes the build
had admitted (sampled by bench/index_capacity_tool). Then a bisection over
the track count, between the largest size that built and 500,000 (the most
tracks an index holds), finds the largest library that builds, to S tracks
(5,000 unless told): that size gets a row of its own, and the smallest size
that fails its error, its time and peak memory, and the admitted bytes when it
failed, which tell the limit that bound: the 1 GiB build admission when they
reach it. Each row also shows how full the other caps are: keys.fst against
its 64 MiB, postings against 32,000,000, postings.tsv against 512 MiB.

The libraries are kept in build/bench-data (about 5 KiB a track), so a second
run generates none of them again. Needs the release build of kesu-indexer and of
bench/index_capacity_tool (cmake --build build/release --target kesu-indexer
index_capacity_tool). The load average is printed before and after: the times
mean little on a busy machine.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_library import INDEXER, ROOT, library

TOOL = os.path.join(ROOT, "build", "release", "bench", "index_capacity_tool")
TIME = "/usr/bin/time"
RUNS = int(os.environ.get("RUNS", "3"))
MAX_TRACKS = 500000
KEY_MAP_CAP = 64 * 1024 * 1024
POSTINGS_CAP = 32000000
POSTINGS_FILE_CAP = 512 * 1024 * 1024
ADMISSION_CAP = 1 << 30


def build_once(media, out):
    """One build of `media` into `out`: (wall seconds, peak MiB, record or None,
    error text or None)."""
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M", INDEXER, "build", "--media-root", media,
                           "--out", out], capture_output=True, text=True)
    wall = time.perf_counter() - start
    lines = done.stderr.strip().splitlines()
    peak = int(lines[-1]) / 1024.0
    if done.returncode == 0:
        return wall, peak, json.loads(done.stdout), None
    message = next((line for line in lines if line.startswith("Error: ")), done.stderr.strip())
    return wall, peak, None, message


def admitted(media, out):
    """(the build tool's record, the most bytes it saw admitted)."""
    shutil.rmtree(out, ignore_errors=True)
    done = subprocess.run([TOOL, out, media], capture_output=True, text=True)
    record = json.loads(done.stdout)
    return record, record["admittedPeak"]


def postings(out):
    """Ordinals in postings.tsv: one a tab."""
    count = 0
    with open(os.path.join(out, "postings.tsv"), "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            count += block.count(b"\t")
    return count


def measure(n, media, runs):
    """The row of a library of `n` tracks at `media`: a dict."""
    out = tempfile.mkdtemp(prefix="kesu-capacity-")
    try:
        walls, peaks, record, error = [], [], None, None
        for _ in range(runs):
            wall, peak, record, error = build_once(media, out)
            walls.append(wall)
            peaks.append(peak)
        row = {"n": n, "wall": statistics.median(walls), "peak": max(peaks), "error": error}
        if record:
            row.update(tracks=record["tracks"], keys=record["keys"],
                       index_bytes=record["indexBytes"], postings=postings(out),
                       postings_bytes=os.path.getsize(os.path.join(out, "postings.tsv")))
        row["admitted"] = admitted(media, out)[1]
        return row
    finally:
        shutil.rmtree(out, ignore_errors=True)


def builds(media, step_dir):
    """Whether the library at `media` builds (one run)."""
    out = os.path.join(step_dir, "index")
    try:
        return build_once(media, out)[2] is not None
    finally:
        shutil.rmtree(out, ignore_errors=True)


def percent(part, whole):
    return f"{100.0 * part / whole:.0f}%"


def print_row(row):
    if row["error"]:
        print(f"| {row['n']:,} | fails: {row['error']} | | | {row['wall']:.1f} | "
              f"{row['peak']:.0f} | {row['admitted'] / 2**20:.0f} "
              f"({percent(row['admitted'], ADMISSION_CAP)}) | | |")
        return
    print(f"| {row['tracks']:,} | {row['keys']:,} ({row['keys'] / max(row['tracks'], 1):.1f}) | "
          f"{row['index_bytes']:,} ({percent(row['index_bytes'], KEY_MAP_CAP)}) | "
          f"{row['postings']:,} ({percent(row['postings'], POSTINGS_CAP)}) | {row['wall']:.1f} | "
          f"{row['peak']:.0f} | {row['admitted'] / 2**20:.0f} "
          f"({percent(row['admitted'], ADMISSION_CAP)}) | "
          f"{row['postings_bytes']:,} ({percent(row['postings_bytes'], POSTINGS_FILE_CAP)}) |")


def main():
    arguments = sys.argv[1:]
    step = 5000
    if arguments[:1] == ["--step"]:
        step, arguments = int(arguments[1]), arguments[2:]
    sizes = sorted(int(a) for a in arguments) or [100000, 200000, 300000]
    for program in (INDEXER, TOOL):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build the release tree first")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())} "
          f"on {os.cpu_count()} cores; RUNS={RUNS}")
    print("| tracks | keys (a track) | keys.fst bytes (of 64 MiB) | postings (of 32,000,000) | "
          "build s | peak MiB | admitted MiB (of 1 GiB) | postings.tsv bytes (of 512 MiB) |")
    print("|---|---|---|---|---|---|---|---|")
    good, bad = 0, MAX_TRACKS + step
    for n in sizes:
        row = measure(n, library(n), RUNS)
        print_row(row)
        sys.stdout.flush()
        if row["error"]:
            bad = min(bad, n)
        else:
            good = max(good, n)
    # Bisection between the largest size that built and the cap.
    step_dir = tempfile.mkdtemp(prefix="kesu-capacity-")
    probed = set()
    try:
        if bad > MAX_TRACKS and good < MAX_TRACKS:
            probed.add(MAX_TRACKS)
            if builds(library(MAX_TRACKS), step_dir):
                good = MAX_TRACKS
            else:
                bad = MAX_TRACKS
        while bad - good > step:
            middle = max(good + step, (good + bad) // 2 // 1000 * 1000)
            probed.add(middle)
            if builds(library(middle), step_dir):
                good = middle
            else:
                bad = middle
            print(f"  bisection: {middle:,} {'builds' if good == middle else 'fails'}")
            sys.stdout.flush()
    finally:
        shutil.rmtree(step_dir, ignore_errors=True)
    for n, runs in ((good, RUNS), (bad, 1)):
        if n in probed:
            print_row(measure(n, library(n), runs))
    print(f"largest library that builds: {good:,} tracks (to {step:,}); "
          f"{'' if bad > MAX_TRACKS else f'{bad:,} fails'}")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
