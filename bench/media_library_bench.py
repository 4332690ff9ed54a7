#!/usr/bin/python3
"""Times inspections through the media library from Python against mutagen.

usage: media_library_bench.py [ROUNDS]   (default: 5)

200 files (50 each of MP3, FLAC, Ogg Vorbis and m4a, encoded by
scripts/make_media_files and each retitled by mutagen; kept in
build/bench-data) are inspected in one process: by run_media_adapter in the
release tree's libkesu-media.so.1, called through ctypes by the Python host
example (examples/media_host.py: a stream callback over the open file), and
by mutagen.File. Each round times all 200 files on each side, alternating; the
best round counts. Needs a release build (scripts/test --fast) and mutagen.
Target: the library at least 3 times faster than mutagen.
"""

import os
import shutil
import subprocess
import sys
import time

import mutagen

from bench_library import DATA, ROOT, made_once

sys.path.insert(0, os.path.join(ROOT, "examples"))
import media_host  # noqa: E402

LIBRARY = os.path.join(ROOT, "build", "release", "lib", "libkesu-media.so.1")
EXTENSIONS = ("mp3", "flac", "ogg", "m4a")
PER_FORMAT = 50


def make(path):
    seeds = os.path.join(path, "seeds")
    subprocess.run([os.path.join(ROOT, "scripts", "make_media_files"), seeds], check=True)
    for i in range(PER_FORMAT):
        for extension in EXTENSIONS:
            name = os.path.join(path, f"track-{i:02d}.{extension}")
            shutil.copyfile(os.path.join(seeds, f"track.{extension}"), name)
            tags = mutagen.File(name, easy=True)
            tags["title"] = f"Bench title {i}"
            tags["artist"] = f"Bench artist {i % 7}"
            tags.save()
    shutil.rmtree(seeds)


def adapter_round(library, files):
    start = time.perf_counter()
    for name in files:
        with open(name, "rb") as file:
            report = media_host.run(library, file)
        if not report.startswith('{"') or '"ok":true' not in report:
            sys.exit(f"media_library_bench: {name}: {report[:200]}")
    return time.perf_counter() - start


def mutagen_round(files):
    start = time.perf_counter()
    for name in files:
        if mutagen.File(name) is None:
            sys.exit(f"media_library_bench: mutagen does not read {name}")
    return time.perf_counter() - start


def main(argv):
    rounds = int(argv[0]) if argv else 5
    folder = made_once(os.path.join(DATA, "media-library-200"), make)
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    library = media_host.load(LIBRARY)
    adapter_round(library, files)  # warm the page cache and the library
    mutagen_round(files)
    adapter, reference = [], []
    for _ in range(rounds):
        adapter.append(adapter_round(library, files))
        reference.append(mutagen_round(files))
    best_adapter, best_mutagen = min(adapter), min(reference)
    print(f"files {len(files)}  rounds {rounds}")
    print(f"library via ctypes  {best_adapter * 1e3:8.1f} ms  "
          f"{best_adapter / len(files) * 1e6:7.1f} us/file")
    print(f"mutagen.File        {best_mutagen * 1e3:8.1f} ms  "
          f"{best_mutagen / len(files) * 1e6:7.1f} us/file")
    print(f"speed-up            {best_mutagen / best_adapter:8.2f}x  (target >= 3x)")


if __name__ == "__main__":
    main(sys.argv[1:])
