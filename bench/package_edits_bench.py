#!/usr/bin/env python3
"""Times a title edit whose ID3v2 tag must grow on a 50 MB MP3, as a whole
process: bench/package_edit_tool beside python3-mutagen's save of the same
edit on the same file, in the same run.

usage: package_edits_bench.py [--runs R]   (default 5 runs of each, alternating)

The MP3 (MPEG frames behind a mutagen-written ID3v2.4 tag without padding) is
made once into build/bench-data; each run starts from a fresh copy (untimed),
so both tools must move the whole audio. Reported: median wall time of each,
and mutagen's time over ours. Target (an MP3 whose tag must grow): no slower
than mutagen. Needs a release build with the bench tools.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from bench_library import DATA, ROOT, made_once
from gen_library import MPEG_FRAME

TOOL = os.path.join(ROOT, "build", "release", "bench", "package_edit_tool")
SIZE = 50 * 1000 * 1000
TITLE = "A title long enough that the tag must grow " * 8
MUTAGEN_EDIT = (
    "import sys, mutagen.id3 as id3\n"
    "t = id3.ID3(sys.argv[1]); t.add(id3.TIT2(encoding=3, text=[sys.argv[2]])); t.save()\n")


def make(folder):
    os.makedirs(folder)
    path = os.path.join(folder, "big.mp3")
    with open(path, "wb") as f:
        f.write(MPEG_FRAME * (SIZE // len(MPEG_FRAME)))
    subprocess.run(["/usr/bin/python3", "-c",
                    "import sys, mutagen.id3 as id3\n"
                    "t = id3.ID3(); t.add(id3.TIT2(encoding=3, text=['Old']))\n"
                    "t.add(id3.TPE1(encoding=3, text=['Singer']))\n"
                    "t.save(sys.argv[1], padding=lambda info: 0)\n", path], check=True)


def timed(cmd):
    start = time.perf_counter()
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {run.stdout}{run.stderr}")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    source = os.path.join(made_once(os.path.join(DATA, "package-edits-50mb"), make), "big.mp3")
    work = os.path.join(DATA, "package-edits-work.mp3")
    plan = '{"title":"%s"}' % TITLE
    ours, theirs = [], []
    for _ in range(args.runs):
        shutil.copyfile(source, work)
        ours.append(timed([TOOL, work, plan]))
        grown = os.path.getsize(work)
        shutil.copyfile(source, work)
        theirs.append(timed(["/usr/bin/python3", "-c", MUTAGEN_EDIT, work, TITLE]))
    os.remove(work)
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"50 MB MP3, tag grows ({os.path.getsize(source)} -> {grown} bytes), {args.runs} runs")
    print(f"  package_edit_tool  median {a * 1000:8.1f} ms  (min {min(ours) * 1000:.1f})")
    print(f"  mutagen save       median {b * 1000:8.1f} ms  (min {min(theirs) * 1000:.1f})")
    print(f"  mutagen / ours     {b / a:.2f}x  (target: at least 1.0x)")


if __name__ == "__main__":
    main()
