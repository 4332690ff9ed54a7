#!/usr/bin/env python3
"""Times `kesu-inkwheel inspect` and `legacy` as whole processes over tagged
MP3 files, beside `mutagen-inspect` and `exiftool` on the same files in the
same run.

usage: review_tool_bench.py [N] [--sample S]   (default: 1000 files, 30 sampled)

N small MP3 files with ID3v2.3 tags (title, artist, album, year, track, genre,
comment, some with a provider item or cover art) are generated once into
build/bench-data. After one pass warms the page cache, each command runs once
per file: kesu-inkwheel over all N files, `/bin/true` over the first 200 (the
cost of starting a process at all), and mutagen-inspect and exiftool over the
first S files (each run starts an interpreter, so all N would take minutes). Both are
also run once over all N files in one process, which leaves out their
start-up. Reported per file: wall time and CPU time (user + system of the
children; the steadier figure on a shared machine), and the speed-up of
`inspect` against each. Target: at least 10x faster than mutagen-inspect per
file. Needs a release build (scripts/test --fast).
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import time

from bench_library import DATA, ROOT, made_once
from gen_library import MPEG_FRAME, TINY_PNG, id3_frame, text_frame

INKWHEEL = os.path.join(ROOT, "build", "release", "bin", "kesu-inkwheel")
GENRES = ["Pop", "(17)", "Karaoke", "(13)Rock", "Schlager"]


def tagged_mp3(i):
    area = (text_frame("TIT2", f"Song {i} of the harbour") + text_frame("TPE1", f"Tarno {i % 97}")
            + text_frame("TALB", f"Album {i % 31}") + text_frame("TYER", str(1970 + i % 50))
            + text_frame("TRCK", f"{i % 20 + 1}/20") + text_frame("TCON", GENRES[i % len(GENRES)])
            + id3_frame("COMM", b"\x03eng\x00" + f"Take {i}".encode()))
    if i % 3 == 0:
        area += id3_frame("TXXX", b"\x03KARAOKE_PROVIDER\x00SF")
    if i % 5 == 0:
        area += id3_frame("APIC", b"\x00image/png\x00\x03\x00" + TINY_PNG)
    area += bytes(64)  # padding
    n = len(area)
    syncsafe = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + area + MPEG_FRAME * 4


def make_files(path, n):
    os.makedirs(path)
    for i in range(n):
        with open(os.path.join(path, f"track-{i:05d}.mp3"), "wb") as f:
            f.write(tagged_mp3(i))


def timed(commands):
    """Runs each command (output discarded); returns (wall s, children CPU s)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for command in commands:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            again = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            sys.exit(f"{' '.join(command[:2])} failed: {again.stderr.decode(errors='replace')}")
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="?", type=int, default=1000)
    parser.add_argument("--sample", type=int, default=30)
    args = parser.parse_args()
    mutagen, exiftool = shutil.which("mutagen-inspect"), shutil.which("exiftool")
    if not os.access(INKWHEEL, os.X_OK):
        sys.exit(f"missing {INKWHEEL}: build the release tree first (scripts/test --fast)")
    if not mutagen or not exiftool:
        sys.exit("mutagen-inspect and exiftool are needed (scripts/setup installs them)")
    folder = made_once(os.path.join(DATA, f"review-mp3-{args.files}"),
                       lambda path: make_files(path, args.files))
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    sample = files[:args.sample]
    for path in files:  # warms the page cache
        with open(path, "rb") as f:
            f.read()

    rows = [
        ("kesu-inkwheel inspect", len(files), [[INKWHEEL, "inspect", f] for f in files]),
        ("kesu-inkwheel legacy", len(files), [[INKWHEEL, "legacy", f] for f in files]),
        ("/bin/true", len(files[:200]), [["/bin/true", f] for f in files[:200]]),
        ("mutagen-inspect", len(sample), [[mutagen, f] for f in sample]),
        ("exiftool", len(sample), [[exiftool, f] for f in sample]),
        ("mutagen-inspect, one process", len(files), [[mutagen] + files]),
        ("exiftool, one process", len(files), [[exiftool] + files]),
    ]
    print(f"{'command':<30} {'files':>6} {'wall ms/file':>13} {'cpu ms/file':>12} "
          f"{'inspect faster (wall, cpu)':>27}")
    per_file = {}
    for name, count, commands in rows:
        wall, cpu = timed(commands)
        per_file[name] = (wall * 1000 / count, cpu * 1000 / count)
        base = per_file["kesu-inkwheel inspect"]
        wall_ms, cpu_ms = per_file[name]
        print(f"{name:<30} {count:>6} {wall_ms:>13.2f} {cpu_ms:>12.2f} "
              f"{wall_ms / base[0]:>12.1f}x {cpu_ms / max(base[1], 1e-9):>12.1f}x")
    ours, theirs = per_file["kesu-inkwheel inspect"][1], per_file["mutagen-inspect"][1]
    start = per_file["/bin/true"][1]
    speedup = theirs / max(ours, 1e-9)
    verdict = "met" if speedup >= 10 else "NOT met"
    print(f"target (inspect >= 10x faster than mutagen-inspect per file, CPU): {speedup:.1f}x, {verdict}")
    # What each process costs beyond being started from here at all.
    print(f"beyond /bin/true: inspect {ours - start:.2f} ms, mutagen-inspect {theirs - start:.2f} ms "
          f"({(theirs - start) / max(ours - start, 1e-9):.0f}x)")


if __name__ == "__main__":
    main()
