#!/usr/bin/env python3
"""Times a title edit of a 50 MB FLAC, with padding and without, as a whole
process: bench/vorbis_writer_tool beside python3-mutagen's save of the same
edit on a copy of the same file.

usage: vorbis_writer_bench.py [RUNS]   (default 5)

The FLAC files (white noise, so they stay near 50 MB) are made once with
ffmpeg and flac in build/bench-data. Each run edits a fresh copy; the copy is
not timed. Beside the whole process the tool's own time from opening the
file to closing it is shown, and the time of an empty process (/bin/true) on
the machine at that moment. Needs a release build with KESU_BENCH on. Targets: with padding,
under 5 ms and at least 10 times faster than mutagen; without padding, no
slower than mutagen.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "release", "bench", "vorbis_writer_tool")
DATA = os.path.join(ROOT, "build", "bench-data")
MUTAGEN = ("import sys\nfrom mutagen.flac import FLAC\n"
           "f = FLAC(sys.argv[1]); f['TITLE'] = [sys.argv[2]]; f.save()\n")
TITLE = "A new title for the benchmark"


def flac_file(name, padding_args):
    path = os.path.join(DATA, name)
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    wav = os.path.join(DATA, "vorbis_writer_noise.wav")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=d=290:c=white:a=0.5", "-ac", "2", "-ar", "44100", wav], check=True)
    subprocess.run(["flac", "-s", "-f", "-0", *padding_args, "-T", "TITLE=Old", "-o", path, wav],
                   check=True)
    os.remove(wav)
    return path


def timed(command, source, work):
    shutil.copyfile(source, work)
    start = time.perf_counter()
    run = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    return (time.perf_counter() - start) * 1000, run.stdout


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    cases = [("with padding", flac_file("vorbis_writer_padded.flac", ["--padding=8192"])),
             ("without padding", flac_file("vorbis_writer_unpadded.flac", ["--no-padding"]))]
    work = os.path.join(DATA, "vorbis_writer_work.flac")
    empty = statistics.median(timed(["/bin/true"], cases[0][1], work)[0] for _ in range(runs))
    print(f"empty process: {empty:.2f} ms")
    for name, source in cases:
        ours = [timed([TOOL, work, "flac", TITLE], source, work) for _ in range(runs)]
        theirs = [timed(["/usr/bin/python3", "-c", MUTAGEN, work, TITLE], source, work)[0]
                  for _ in range(runs)]
        a, b = statistics.median(t for t, _ in ours), statistics.median(theirs)
        inside = statistics.median(float(out) for _, out in ours)
        print(f"{name}: {os.path.getsize(source) / 1e6:.1f} MB  kesu {a:.2f} ms "
              f"(edit {inside:.2f} ms)  mutagen {b:.2f} ms  ({b / a:.1f}x)")
    os.remove(work)


if __name__ == "__main__":
    main()
