#!/usr/bin/env python3
"""Times a `kesu-indexer rebuild` sweep against a plain `build` of one library.

usage: index_sweep_bench.py [N ...]   (default: 100000)

For each size the library is generated once (bench/gen_library.py, kept in
build/bench-data). The page cache is warmed by one build, then a build into a
fresh folder and a sweep of one index root are run alternately, five times
each. The root always holds the previous generation, so every sweep also
stages, verifies, publishes and prunes one generation, as it does in use.

The sweep's own work after its build is timed from its progress lines as
they arrive: from the 95% line (the build has returned) to the 97% line is
verifying and publishing, from there to the end of the process is pruning
(which opens the live generation once more) and the report. Reported
(medians): wall time of the build and of the sweep, the two stages, and
their sum as a share of the build's wall time. Needs a release build
(scripts/test --fast).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_library import INDEXER, library

RUNS = 5


def run(command):
    """Runs `command`; returns (wall seconds, stdout)."""
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[1]} failed: {done.stderr}")
    return wall, done.stdout


def run_sweep(command):
    """Runs a sweep; returns (wall, seconds from 95% to 97%, from 97% to the end)."""
    start = time.perf_counter()
    marks = {}
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True) as child:
        for line in child.stdout:
            for percent in (95, 97):
                if line.startswith(f'PROGRESS\t{{"percent":{percent},'):
                    marks[percent] = time.perf_counter()
            if line.startswith("UPDATED\t"):
                marks["updated"] = line
    end = time.perf_counter()
    if child.returncode != 0 or len(marks) != 3:
        sys.exit(f"sweep failed: {marks}")
    return end - start, marks[97] - marks[95], end - marks[97]


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [100000]
    if not os.access(INDEXER, os.X_OK):
        sys.exit(f"missing {INDEXER}: build the release tree first (scripts/test --fast)")
    print(f"{'tracks':>8} | {'buildS':>7} | {'sweepS':>7} {'verifyS':>8} {'pruneS':>7} "
          f"{'overhead':>8}")
    work = tempfile.mkdtemp(prefix="kesu-sweep-bench-")
    try:
        for n in sizes:
            lib = library(n)
            index = os.path.join(work, "index")
            root = os.path.join(work, "root")
            sweep_command = [INDEXER, "rebuild", "--media-root", lib, "--out", root]
            run([INDEXER, "build", "--media-root", lib, "--out", index])  # warms the cache
            run(sweep_command)  # the first generation
            builds, sweeps = [], []
            for _ in range(RUNS):
                shutil.rmtree(index, ignore_errors=True)
                builds.append(run([INDEXER, "build", "--media-root", lib, "--out", index])[0])
                sweeps.append(run_sweep(sweep_command))
                if len(os.listdir(os.path.join(root, "generations"))) != 1:
                    sys.exit("the sweep left more than one generation")
            build = statistics.median(builds)
            sweep = statistics.median(s[0] for s in sweeps)
            verify = statistics.median(s[1] for s in sweeps)
            prune = statistics.median(s[2] for s in sweeps)
            print(f"{n:>8} | {build:>7.3f} | {sweep:>7.3f} {verify:>8.3f} {prune:>7.3f} "
                  f"{100 * (verify + prune) / build:>7.1f}%")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
