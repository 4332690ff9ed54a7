#!/usr/bin/env python3
"""Times what durable publication costs a `kesu-indexer rebuild`.

usage: index_durability_bench.py [N ...]   (default: 100000)

For each size the library is generated once (bench/gen_library.py, kept in
build/bench-data) and one index root is made beside it, so both kinds of run
write to the same disk. After a warming sweep, sweeps with their syncs and
sweeps without them run alternately, five times each. Both load the preload
library of the durability tests (build/release/lib/libkesu_sync_shim.so);
for the second it turns fsync into a call that returns at once
(KESU_SYNC_OFF=1), so the program itself is the same in both. Every sweep
stages, publishes and prunes one generation, as it does in use, and starts
after a system-wide sync, so no run pays for what an earlier one left
unwritten.

Reported (wall time): the medians of the sweep with syncs and without them
and their difference as a share of the sweep without them, and the same of
the fastest runs, which a machine busy with other work disturbs least.
Needs a release build (scripts/test --fast).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_library import DATA, INDEXER, ROOT, library

RUNS = 5
SHIM = os.path.join(ROOT, "build", "release", "lib", "libkesu_sync_shim.so")


def sweep(command, syncs):
    """Runs one sweep; returns its wall seconds."""
    env = dict(os.environ, LD_PRELOAD=SHIM)
    if not syncs:
        env["KESU_SYNC_OFF"] = "1"
    # What an earlier run left unwritten would else be paid by this run's
    # first sync, which would charge the runs without syncs to those with them.
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    if done.returncode != 0 or "\nUPDATED\t" not in "\n" + done.stdout:
        sys.exit(f"sweep failed: {done.stderr}")
    return wall


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [100000]
    for path in (INDEXER, SHIM):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the release tree first (scripts/test --fast)")
    print(f"{'tracks':>8} | {'syncedS':>8} {'unsyncedS':>9} {'cost':>6} | "
          f"{'minSynced':>9} {'minUnsynced':>11} {'cost':>6}")
    for n in sizes:
        lib = library(n)
        work = tempfile.mkdtemp(prefix="durability-", dir=DATA)
        try:
            root = os.path.join(work, "root")
            command = [INDEXER, "rebuild", "--media-root", lib, "--out", root]
            sweep(command, True)  # warms the cache and makes the first generation
            synced, unsynced = [], []
            for _ in range(RUNS):
                synced.append(sweep(command, True))
                unsynced.append(sweep(command, False))
            with_syncs = statistics.median(synced)
            without = statistics.median(unsynced)
            fastest, fastest_without = min(synced), min(unsynced)
            print(f"{n:>8} | {with_syncs:>8.3f} {without:>9.3f} "
                  f"{100 * (with_syncs - without) / without:>5.1f}% | "
                  f"{fastest:>9.3f} {fastest_without:>11.3f} "
                  f"{100 * (fastest - fastest_without) / fastest_without:>5.1f}%")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
