#!/usr/bin/env python3
"""Times `kesu-indexer build` over generated libraries beside a bare baseline.

usage: index_build_bench.py [--base OLD_INDEXER] [--adapter-share P] [N ...]
       (default: 10000 100000)

For each size the library is generated once (bench/gen_library.py, kept in
build/bench-data), the page cache is warmed by one baseline run, and then the
baseline (list the same tree, read the first 4 KiB of every file) and the
build are run alternately, RUNS times each (3, or the environment's RUNS).
Reported: the build's scanMs and buildMs, wall time and peak memory of both
programs (medians of wall time; peak memory the largest seen), keys per
track and index bytes. Needs a release build (scripts/test --fast).

With --adapter-share P, each size is measured three times in the same run:
over the usual library ("0"), over one where P percent of the tracks are m4a,
FLAC, Ogg and WAV files read through the media adapter ("P"; needs ffmpeg and
mutagen for generating it), and over that library with those tracks as MP3
files of the same names and tags ("P/mp3"), the libraries in turn in every
round. The last two columns divide each library's ratio by the usual
library's: of the medians, and the median of the rounds' own. The line
"route" divides the adapter library's ratio by its MP3 twin's: the two hold
the same names and so the same keys, and differ in the route alone.

With --base OLD_INDEXER (a kesu-indexer built from an earlier commit, as for
index_open_bench.py), every round also runs its build right after this
tree's, and each library gets a second line ("old") measured the same way.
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

BASELINE = os.path.join(ROOT, "build", "release", "bench", "walk_read_baseline_tool")
RUNS = int(os.environ.get("RUNS", "3"))
TIME = "/usr/bin/time"


def run(command):
    """Runs `command`; returns (wall seconds, peak RSS in MiB, stdout)."""
    # /usr/bin/time reports the program's own peak; the rusage of a child
    # spawned straight from this process would include the interpreter's pages.
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M"] + command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed: {done.stderr}")
    peak_kib = int(done.stderr.strip().splitlines()[-1])
    return wall, peak_kib / 1024.0, done.stdout


def main():
    arguments = sys.argv[1:]
    programs = [("", INDEXER)]
    if arguments[:1] == ["--base"]:
        programs.append((" old", arguments[1]))
        arguments = arguments[2:]
    shares = [(0, False)]
    if arguments[:1] == ["--adapter-share"]:
        shares += [(int(arguments[1]), False), (int(arguments[1]), True)]
        arguments = arguments[2:]
    sizes = [int(a) for a in arguments] or [10000, 100000]
    for tool in [program for _, program in programs] + [BASELINE, TIME]:
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the release tree first (scripts/test --fast)")
    print(f"{'share':>6} {'tracks':>8} {'scanMs':>10} {'buildMs':>9} {'wallS':>7} {'peakMiB':>8} "
          f"{'keys/track':>10} {'indexBytes':>11} | {'baseS':>7} {'basePeakMiB':>11} {'ratio':>6} "
          f"{'vsShare0':>8} {'perRound':>8}")
    work = tempfile.mkdtemp(prefix="kesu-index-bench-")
    try:
        for n in sizes:
            libs = [library(n, share, as_mp3) for share, as_mp3 in shares]
            for lib in libs:
                run([BASELINE, lib])  # warms the page cache
            # Every round runs each library's baseline and build one after
            # the other, so that a slow spell of the machine falls on both
            # libraries of the round alike.
            base_walls = [[] for _ in shares]
            build_walls = [[[] for _ in shares] for _ in programs]
            records = [[[] for _ in shares] for _ in programs]
            base_peak = [0.0 for _ in shares]
            build_peak = [[0.0 for _ in shares] for _ in programs]
            for _ in range(RUNS):
                for i, lib in enumerate(libs):
                    wall, peak, _ = run([BASELINE, lib])
                    base_walls[i].append(wall)
                    base_peak[i] = max(base_peak[i], peak)
                    for p, (_, program) in enumerate(programs):
                        index = os.path.join(work, "index")
                        shutil.rmtree(index, ignore_errors=True)
                        wall, peak, out = run([program, "build", "--media-root", lib, "--out", index])
                        build_walls[p][i].append(wall)
                        build_peak[p][i] = max(build_peak[p][i], peak)
                        records[p][i].append(json.loads(out))
            def per_round(i, j, p=0):
                """The median of the rounds' quotients of library i over j."""
                return statistics.median(
                    (build_walls[p][i][r] / base_walls[i][r]) /
                    (build_walls[p][j][r] / base_walls[j][r]) for r in range(RUNS))
            ratios = []
            for p, (suffix, _) in enumerate(programs):
                for i, (share, as_mp3) in enumerate(shares):
                    walls = build_walls[p][i]
                    middle = sorted(range(RUNS), key=lambda r: walls[r])[RUNS // 2]
                    record = records[p][i][middle]
                    base, build = statistics.median(base_walls[i]), statistics.median(walls)
                    ratio = build / base
                    if p == 0:
                        ratios.append(ratio)
                    label = (f"{share}/mp3" if as_mp3 else str(share)) + suffix
                    print(f"{label:>6} {record['tracks']:>8} {record['scanMs']:>10.1f} "
                          f"{record['buildMs']:>9.1f} {build:>7.3f} {build_peak[p][i]:>8.1f} "
                          f"{record['keys'] / max(record['tracks'], 1):>10.2f} "
                          f"{record['indexBytes']:>11} | {base:>7.3f} {base_peak[i]:>11.1f} "
                          f"{ratio:>6.2f} {ratio / ratios[0]:>8.2f} {per_round(i, 0, p):>8.2f}")
            if len(shares) == 3:
                print(f"{'route':>6} {n:>8} {'':>10} {'':>9} {'':>7} {'':>8} {'':>10} {'':>11} | "
                      f"{'':>7} {'':>11} {'':>6} {ratios[1] / ratios[2]:>8.2f} "
                      f"{per_round(1, 2):>8.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
