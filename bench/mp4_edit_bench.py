#!/usr/bin/env python3
"""Times a title edit of a 100 MB m4a (moov before mdat) as a whole process:
bench/mp4_edit_tool (our MP4 editor over a file host) beside python3-mutagen's
save of the same edit, on a file with "free" padding behind the item list and
on one without.

usage: mp4_edit_bench.py [RUNS]   (default 3)

The file is ALAC-coded noise made once by ffmpeg (-movflags +faststart) and
kept in build/bench-data; the padded variant is that file saved once by
mutagen, which leaves a "free" box behind the item list. Every run edits a
fresh copy; the copy is not timed. The cost of starting each process alone is
printed first. Needs a release build. Targets: with
padding at least 10 times faster than mutagen; without, no slower.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

from bench_library import DATA, ROOT, made_once

TOOL = os.path.join(ROOT, "build", "release", "bench", "mp4_edit_tool")
PYTHON = "/usr/bin/python3"
MUTAGEN_SAVE = (
    "import sys, mutagen.mp4\n"
    "f = mutagen.mp4.MP4(sys.argv[1])\n"
    "f['\\xa9nam'] = [sys.argv[2]]\n"
    "f.save()\n")


def make_plain(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=d=570:c=white:r=44100:a=0.5", "-ac", "2", "-c:a", "alac",
                    "-metadata", "title=Old", "-movflags", "+faststart", "-f", "mp4", path],
                   check=True)


def make_padded(path):
    shutil.copyfile(plain(), path)
    subprocess.run([PYTHON, "-c", MUTAGEN_SAVE, path, "Old"], check=True)


def plain():
    return made_once(os.path.join(DATA, "mp4-edit-100mb.m4a"), make_plain)


def padded():
    return made_once(os.path.join(DATA, "mp4-edit-100mb-padded.m4a"), make_padded)


def timed(source, command):
    work = source + ".work.m4a"
    shutil.copyfile(source, work)
    os.sync()  # the copy's writeback must not land in the timed run
    start = time.perf_counter()
    subprocess.run(command(work), check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    os.remove(work)
    return elapsed * 1000


def started(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    # What starting each process costs on this machine right now.
    tool_ms = statistics.median(started([TOOL]) for _ in range(runs))
    python_ms = statistics.median(started([PYTHON, "-c", "import mutagen.mp4"]) for _ in range(runs))
    print(f"process start: mp4_edit_tool {tool_ms:.1f} ms, python3 + mutagen import {python_ms:.1f} ms")
    title = "A new title for the benchmark"
    ours = lambda path: [TOOL, path, '{"title":"%s"}' % title]
    theirs = lambda path: [PYTHON, "-c", MUTAGEN_SAVE, path, title]
    for name, source, target in (("with padding", padded(), 10.0), ("without padding", plain(), 1.0)):
        mb = os.path.getsize(source) / 1e6
        ours_ms = statistics.median(timed(source, ours) for _ in range(runs))
        theirs_ms = statistics.median(timed(source, theirs) for _ in range(runs))
        ratio = theirs_ms / ours_ms
        verdict = "met" if ratio >= target else "MISSED"
        print(f"{name}: {mb:.0f} MB, kesu {ours_ms:.1f} ms, mutagen {theirs_ms:.1f} ms, "
              f"mutagen/kesu {ratio:.1f}x (target >= {target:g}x: {verdict})")


if __name__ == "__main__":
    main()
