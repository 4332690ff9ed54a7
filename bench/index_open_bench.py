#!/usr/bin/env python3
"""Times one whole `kesu-indexer search` process beside reading its index.

usage: index_open_bench.py [--base OLD_INDEXER] [N ...]   (default: 10000 100000 300000)

For each size the library (bench/gen_library.py; above 100,000 tracks as
roots of 100,000 each) and its index are made once and kept in build/bench-data. Then, alternating, RUNS
(9, or the environment's RUNS) times each: `cat` of the index's four files into /dev/null, the search of one
bench word by this tree's release build, and the same search by OLD_INDEXER
(a kesu-indexer built from an earlier commit, e.g. `git archive <commit> |
tar -x -C /tmp/old` and a release build there). Reported: median and fastest
wall time of each, the median CPU time of the process (user + system, all its
threads), the search's own loadMs, peak memory against the size of the four
files; with OLD_INDEXER also this tree's wall and CPU time as a share of the
old search's. Run it under taskset to choose the cores. Targets at 100,000
tracks: the search within twice the `cat` time and under 100 ms, its peak at
most 1.5 times the files' size.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_library import DATA, INDEXER, ROOT, library, made_once

RUNS = int(os.environ.get("RUNS", "9"))
TIME = "/usr/bin/time"
QUERY = "solvenar"
FILES = ["manifest.json", "keys.fst", "postings.tsv", "tracks.tsv"]


def roots(n):
    if n <= 100000:
        return [library(n)]
    parts = []
    for seed in range(42, 42 + (n + 99999) // 100000):
        if seed == 42:
            parts.append(library(100000))
            continue
        parts.append(made_once(os.path.join(DATA, f"library-100000-seed{seed}"),
                               lambda path, seed=seed: subprocess.run(
            [sys.executable, os.path.join(ROOT, "bench", "gen_library.py"), path,
             "--tracks", "100000", "--seed", str(seed)], check=True)))
    return parts


def index(n):
    media = [arg for root in roots(n) for arg in ("--media-root", root)]
    return made_once(os.path.join(DATA, f"index-{n}"), lambda path: subprocess.run(
        [INDEXER, "build", *media, "--out", path], check=True, stdout=subprocess.DEVNULL))


def run(command):
    """Runs `command`; returns (wall ms, CPU ms of the process and its threads,
    peak RSS in MiB, stdout). /usr/bin/time measures the peak; its own CPU
    time, included in what wait4 gives for it, is a small fraction of a
    millisecond."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen([TIME, "-f", "%M"] + command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = (time.perf_counter() - start) * 1000
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        errors = err.read().decode(errors="replace")
        if child.returncode != 0:
            sys.exit(f"{command[0]} failed: {errors}")
        cpu = (usage.ru_utime + usage.ru_stime) * 1000
        return wall, cpu, int(errors.strip().splitlines()[-1]) / 1024.0, out.read().decode()


def main():
    arguments = sys.argv[1:]
    base = None
    if arguments[:1] == ["--base"]:
        base, arguments = arguments[1], arguments[2:]
    sizes = [int(a) for a in arguments] or [10000, 100000, 300000]
    for tool in [INDEXER, TIME] + ([base] if base else []):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the release tree first (scripts/test --fast)")
    programs = [("cat", None), ("search", INDEXER)] + ([("old search", base)] if base else [])
    print(f"{'tracks':>7} {'files MiB':>9} {'program':>10} {'median ms':>9} {'min ms':>7} "
          f"{'cpu ms':>7} {'loadMs':>7} {'peak MiB':>8} {'peak/files':>10} {'vs cat':>6}")
    failed = []
    for n in sizes:
        folder = index(n)
        paths = [os.path.join(folder, name) for name in FILES]
        file_mib = sum(os.path.getsize(p) for p in paths) / 2**20
        walls = {name: [] for name, _ in programs}
        cpus = {name: [] for name, _ in programs}
        peaks = {name: 0.0 for name, _ in programs}
        loads = {name: [] for name, _ in programs}
        cat_command = ["sh", "-c", 'exec cat "$@" > /dev/null', "cat"] + paths
        run(cat_command)  # warms the page cache
        for _ in range(RUNS):
            for name, program in programs:
                command = (cat_command if program is None else
                           [program, "search", "--index", folder, "--query", QUERY])
                wall, cpu, peak, out = run(command)
                walls[name].append(wall)
                cpus[name].append(cpu)
                peaks[name] = max(peaks[name], peak)
                if program is not None:
                    loads[name].append(json.loads(out)["loadMs"])
        cat_ms = statistics.median(walls["cat"])
        for name, _ in programs:
            median = statistics.median(walls[name])
            load = f"{statistics.median(loads[name]):7.1f}" if loads[name] else f"{'':>7}"
            print(f"{n:>7} {file_mib:>9.1f} {name:>10} {median:>9.1f} {min(walls[name]):>7.1f} "
                  f"{statistics.median(cpus[name]):>7.1f} {load} {peaks[name]:>8.1f} "
                  f"{peaks[name] / file_mib:>10.2f} {median / cat_ms:>6.2f}")
        if base:
            ratio = {what: statistics.median(values["search"]) /
                     statistics.median(values["old search"])
                     for what, values in (("wall", walls), ("cpu", cpus))}
            print(f"{n:>7} {'':>9} {'new/old':>10} {ratio['wall']:>9.2f} {'':>7} "
                  f"{ratio['cpu']:>7.2f}")
        if n == 100000:
            search = statistics.median(walls["search"])
            if search > 2 * cat_ms:
                failed.append(f"search {search:.1f} ms is more than twice cat's {cat_ms:.1f} ms")
            if search >= 100:
                failed.append(f"search {search:.1f} ms is not under 100 ms")
            if peaks["search"] > 1.5 * file_mib:
                failed.append(f"search peak {peaks['search']:.1f} MiB above 1.5x the files")
    if failed:
        print("\nmissed targets at 100,000 tracks:\n  " + "\n  ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
