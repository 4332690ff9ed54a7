#!/usr/bin/env python3
"""Hostile metadata headers at a track's name, and what they cost beside clean
files of the same size.

usage: hostile_header_bench.py [files|build|all]   (default: all)

Shapes: "fLaC" followed by zeros (64 KiB, 1 MiB, 8 MiB); a FLAC by flac with
65,000 empty PADDING blocks behind its STREAMINFO block; a WAV of 200,000
empty "JUNK" chunks before its "fmt " and "data" chunks; an M4A by ffmpeg
whose moov holds 100,000 empty udta boxes. Each clean twin is a FLAC of noise
by flac (padded by metaflac to the byte), a WAV of noise, or the M4A with one
free box of those bytes in its moov, of the same size.

files: per shape and twin, `kesu-indexer build` over a root of COPIES (128)
copies, less the build of an empty root, divided by the copies: read system
calls (the build's, from /proc/self/io after it is reaped), processor
seconds (user and system) and wall seconds per file, medians of RUNS (9)
rounds (COPIES, the environment's, for another count; the files are hard
links of one); then the file through the host entry by
bench/sparse_walk_tool over a counting pread host: host calls and the
median seconds of 21 reads. "ratio" is the hostile file's host-entry
seconds over its twin's; it should stay within 10.

build: `kesu-indexer build` over a root of 1,000 generated tracks
(bench/gen_library.py), and over the same root with 31 files of one shape
beside them (31 clean FLACs first, for what 31 more tracks cost), in turn,
RUNS times; reported: median wall times and the median of the rounds' own
ratios to the plain root, which should stay within 1.2.

INDEXER and SPARSE_TOOL name other builds of the two programs (for example
of an older tree) in place of build/release's. Needs flac, metaflac, ffmpeg
and /proc/self/io (Linux).
"""

import json
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

from bench_library import INDEXER, ROOT, library
from hostile_chunks_bench import m4a_files

TOOL = os.environ.get("SPARSE_TOOL",
                      os.path.join(ROOT, "build", "release", "bench", "sparse_walk_tool"))
INDEXER = os.environ.get("INDEXER", INDEXER)
RUNS = int(os.environ.get("RUNS", "9"))
COPIES = int(os.environ.get("COPIES", "128"))
HOST_RUNS = 21
TRACKS = 1000
HOSTILE_IN_BUILD = 31
RATE = 44100


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def noise_wav(path, data_bytes):
    """A mono 16-bit WAV of noise: a 44-byte header and `data_bytes` (even)."""
    rng = random.Random(data_bytes)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(rng.randbytes(data_bytes))


def flac_of(work, seconds, name="noise"):
    wav = os.path.join(work, name + ".wav")
    noise_wav(wav, 2 * int(RATE * seconds))
    path = os.path.join(work, name + ".flac")
    run("flac", "-s", "-f", "--no-padding", "-T", "TITLE=Noise", "-o", path, wav)
    os.remove(wav)
    return path


def clean_flac(work, path, size):
    """A FLAC of noise by flac of exactly `size` bytes: a shorter encode, then
    a PADDING block by metaflac for the rest."""
    probe = flac_of(work, 1.0, "probe")
    per_second = os.path.getsize(probe)
    os.remove(probe)
    seconds = max(0.05, 0.9 * size / per_second)
    while True:
        made = flac_of(work, seconds, "twin")
        room = size - os.path.getsize(made)
        if room >= 4:
            break
        seconds *= 0.8
    if room > 4:
        run("metaflac", f"--add-padding={room - 4}", made)
    else:
        # Four bytes: an empty PADDING block (metaflac adds none of length 0).
        with open(made, "rb") as f:
            data = bytearray(f.read())
        at, last = 4, False
        while not last:
            last = data[at] & 0x80
            length = int.from_bytes(data[at + 1:at + 4], "big")
            if last:
                data[at] &= 0x7F
            at += 4 + length
        data[at:at] = b"\x81\x00\x00\x00"
        with open(made, "wb") as f:
            f.write(data)
    shutil.move(made, path)
    assert os.path.getsize(path) == size, path


def zeros_flac(path, size):
    with open(path, "wb") as f:
        f.write(b"fLaC")
        f.truncate(size)


def empty_blocks_flac(work, path):
    """A FLAC by flac with 65,000 empty PADDING blocks behind STREAMINFO."""
    made = flac_of(work, 0.5, "blocks")
    with open(made, "rb") as f:
        data = f.read()
    os.remove(made)
    with open(path, "wb") as f:
        f.write(data[:42] + b"\x01\x00\x00\x00" * 65_000 + data[42:])


def junk_wav(path):
    """RIFF/WAVE, 200,000 empty JUNK chunks, then "fmt " and a short "data"."""
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, 2 * RATE, 2, 16)
    audio = random.Random(1).randbytes(2 * RATE // 10)
    body = (b"WAVE" + b"JUNK\x00\x00\x00\x00" * 200_000 + b"fmt " + struct.pack("<I", len(fmt)) +
            fmt + b"data" + struct.pack("<I", len(audio)) + audio)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def shapes(work):
    """(name, hostile path, clean twin path), the files made in `work`."""
    out = []
    for label, size in (("64 KiB", 64 << 10), ("1 MiB", 1 << 20), ("8 MiB", 8 << 20)):
        hostile = os.path.join(work, f"zeros {label}.flac")
        zeros_flac(hostile, size)
        twin = os.path.join(work, f"clean {label}.flac")
        clean_flac(work, twin, size)
        out.append((f"fLaC+zeros {label}", hostile, twin))
    hostile = os.path.join(work, "empty blocks.flac")
    empty_blocks_flac(work, hostile)
    twin = os.path.join(work, "clean blocks twin.flac")
    clean_flac(work, twin, os.path.getsize(hostile))
    out.append(("FLAC 65,000 empty blocks", hostile, twin))
    hostile = os.path.join(work, "junk.wav")
    junk_wav(hostile)
    twin = os.path.join(work, "clean.wav")
    noise_wav(twin, os.path.getsize(hostile) - 44)
    assert os.path.getsize(twin) == os.path.getsize(hostile)
    out.append(("WAV 200,000 JUNK chunks", hostile, twin))
    hostile = os.path.join(work, "udta boxes.m4a")
    twin = os.path.join(work, "clean twin.m4a")
    write_m4a_pair(work, hostile, twin)
    out.append(("M4A 100,000 empty udta", hostile, twin))
    return out


def write_m4a_pair(work, hostile, twin):
    """The M4A of 100,000 empty udta boxes and its clean twin."""
    made = m4a_files(work)
    for path, (_, _, data) in zip((hostile, twin), made):
        with open(path, "wb") as f:
            f.write(data)


def read_calls():
    with open("/proc/self/io") as f:
        for line in f:
            key, value = line.split(":")
            if key == "syscr":
                return int(value)
    raise RuntimeError("no syscr in /proc/self/io")


def child_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measured_build(root, index):
    """(read calls, processor seconds, wall seconds, tracks) of one build."""
    shutil.rmtree(index, ignore_errors=True)
    reads, cpu, start = read_calls(), child_seconds(), time.perf_counter()
    done = subprocess.run([INDEXER, "build", "--media-root", root, "--out", index],
                          capture_output=True, text=True)
    wall = time.perf_counter() - start
    cpu, reads = child_seconds() - cpu, read_calls() - reads
    if done.returncode != 0:
        sys.exit(f"build failed: {done.stderr}")
    return reads, cpu, wall, done.stdout


def root_of(work, name, path, copies):
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    extension = os.path.splitext(path)[1]
    for i in range(copies):
        os.link(path, os.path.join(root, f"Artist {i} - Title {i}{extension}"))
    return root


def per_file(work, path):
    """Medians over RUNS of (reads, processor s, wall s) per file of a build."""
    root = root_of(work, "copies", path, COPIES)
    empty = root_of(work, "empty", path, 0)
    index = os.path.join(work, "index")
    rows = []
    for _ in range(RUNS):
        full = measured_build(root, index)
        base = measured_build(empty, index)
        rows.append([(full[i] - base[i]) / COPIES for i in range(3)])
    return [statistics.median(r[i] for r in rows) for i in range(3)]


def host_entry(path):
    """(host calls, median seconds) of HOST_RUNS reads of `path`."""
    done = subprocess.run([TOOL, "120"] + [path] * HOST_RUNS, capture_output=True, text=True,
                          check=True)
    rows = [json.loads(line) for line in done.stdout.splitlines()]
    return rows[0]["calls"], statistics.median(row["seconds"] for row in rows)


def files(work):
    for program in (INDEXER, TOOL):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build the release tree with KESU_BENCH=ON first")
    print(f"{'shape':>26} {'file':>7} {'bytes':>9} {'reads':>9} {'cpuMs':>8} {'wallMs':>8}"
          f" {'hostCalls':>10} {'hostMs':>8} {'ratio':>7}")
    for name, hostile, twin in shapes(work):
        measured = {}
        for label, path in (("clean", twin), ("hostile", hostile)):
            reads, cpu, wall = per_file(work, path)
            calls, seconds = host_entry(path)
            measured[label] = seconds
            ratio = ""
            if label == "hostile" and measured["clean"] > 0:
                ratio = f"{seconds / measured['clean']:.1f}"
            print(f"{name:>26} {label:>7} {os.path.getsize(path):>9} {reads:>9.0f}"
                  f" {cpu * 1e3:>8.3f} {wall * 1e3:>8.3f} {calls:>10} {seconds * 1e3:>8.3f}"
                  f" {ratio:>7}")


def build(work):
    if not os.access(INDEXER, os.X_OK):
        sys.exit(f"missing {INDEXER}: build the release tree first")
    source = library(TRACKS)
    plain = os.path.join(work, "plain")
    shutil.copytree(source, plain, symlinks=True)
    made = os.path.join(work, "made")
    os.makedirs(made)
    one = {"clean FLAC 1 MiB": os.path.join(made, "c.flac"),
           "fLaC+zeros 1 MiB": os.path.join(made, "z.flac"),
           "FLAC 65,000 empty blocks": os.path.join(made, "b.flac"),
           "WAV 200,000 JUNK chunks": os.path.join(made, "j.wav"),
           "M4A 100,000 empty udta": os.path.join(made, "u.m4a")}
    clean_flac(made, one["clean FLAC 1 MiB"], 1 << 20)
    zeros_flac(one["fLaC+zeros 1 MiB"], 1 << 20)
    empty_blocks_flac(made, one["FLAC 65,000 empty blocks"])
    junk_wav(one["WAV 200,000 JUNK chunks"])
    write_m4a_pair(made, one["M4A 100,000 empty udta"], os.path.join(made, "twin.m4a"))
    roots = {"plain": plain}
    for name, path in one.items():
        root = os.path.join(work, name.replace(" ", "_").replace(",", ""))
        shutil.copytree(source, root, symlinks=True)
        extension = os.path.splitext(path)[1]
        for i in range(HOSTILE_IN_BUILD):
            shutil.copyfile(path, os.path.join(root, f"Hostile {i:02} - Header{extension}"))
        roots[name] = root
    walls = {name: [] for name in roots}
    index = os.path.join(work, "index")
    for _ in range(RUNS):
        for name, root in roots.items():
            walls[name].append(measured_build(root, index)[2])
    plain_s = statistics.median(walls["plain"])
    print(f"{'root':>38} {'wallS':>8} {'ratio':>6} {'perRound':>8}")
    print(f"{f'{TRACKS} tracks':>38} {plain_s:>8.3f}")
    for name in one:
        wall = statistics.median(walls[name])
        per_round = statistics.median(h / p for h, p in zip(walls[name], walls["plain"]))
        label = f"+ {HOSTILE_IN_BUILD} x {name}"
        print(f"{label:>38} {wall:>8.3f} {wall / plain_s:>6.2f} {per_round:>8.2f}")


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    if what not in ("files", "build", "all"):
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="kesu-hostile-bench-")
    try:
        if what in ("files", "all"):
            files(work)
        if what in ("build", "all"):
            build(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
