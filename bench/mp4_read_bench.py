#!/usr/bin/python3
"""The file of the MP4 read benchmark and mutagen's side of it.

  mp4_read_bench.py make PATH        an m4a from ffmpeg whose item list mutagen
                                     fills with 1,999 freeform atoms and a covr
                                     atom holding one 4 MiB JPEG: 2,000 atoms
  mp4_read_bench.py load PATH N      N loads by mutagen from memory; prints the
                                     mean wall and CPU seconds of one load, the
                                     process's peak resident memory in MiB and
                                     the number of atoms
"""
import io
import resource
import subprocess
import sys
import time

from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

FREEFORM_ATOMS = 1999
COVER_BYTES = 4 * 1024 * 1024


def make(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=0.2", "-c:a", "aac", "-b:a", "32k",
                    "-movflags", "+faststart", path], check=True)
    f = MP4(path)
    f.tags.clear()
    for i in range(FREEFORM_ATOMS):
        f[f"----:com.apple.iTunes:BENCH_{i:04d}"] = [MP4FreeForm(f"value {i}".encode())]
    jpeg = b"\xff\xd8\xff\xe0" + bytes(COVER_BYTES - 6) + b"\xff\xd9"
    f["covr"] = [MP4Cover(jpeg, MP4Cover.FORMAT_JPEG)]
    f.save()


def load(path, count):
    with open(path, "rb") as stream:
        data = stream.read()
    atoms = 0
    start = time.perf_counter()
    cpu_start = time.process_time()
    for _ in range(count):
        atoms = len(MP4(io.BytesIO(data)).tags)
    cpu = (time.process_time() - cpu_start) / count
    seconds = (time.perf_counter() - start) / count
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(seconds, cpu, peak, atoms)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        load(sys.argv[2], int(sys.argv[3]))
