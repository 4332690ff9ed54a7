#!/usr/bin/env python3
"""Times opening and searching generated indexes beside a brute-force linear scan.

usage: index_search_bench.py [N ...]   (default: 10000 100000)

For each size the library (bench/gen_library.py) and its index (`kesu-indexer
build`) are made once and kept in build/bench-data. index_search_tool then
opens the index (loadMs, the open's peak memory against the size of the four
files) and runs the five bench queries at their own distance and at distance
2, and an eight-word query (30 variants), each beside a linear scan over all
keys that must give the same tracks. Needs a release build (scripts/test
--fast). Targets: searchMs under 20 ms at distance 2 on 100,000 tracks, at
least 50 times faster than the scan, open peak under twice the files' size.
"""

import json
import os
import subprocess
import sys

from bench_library import DATA, INDEXER, ROOT, library, made_once

TOOL = os.path.join(ROOT, "build", "release", "bench", "index_search_tool")


def index(n):
    lib = library(n)
    return made_once(os.path.join(DATA, f"index-{n}"), lambda path: subprocess.run(
        [INDEXER, "build", "--media-root", lib, "--out", path], check=True,
        stdout=subprocess.DEVNULL))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10000, 100000]
    for tool in (INDEXER, TOOL):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the release tree first (scripts/test --fast)")
    failed = []
    for n in sizes:
        done = subprocess.run([TOOL, index(n)], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"index_search_tool failed: {done.stderr}")
        records = [json.loads(line) for line in done.stdout.splitlines()]
        opened = records[0]
        ratio = opened["openPeakBytes"] / opened["fileBytes"]
        print(f"\n{opened['tracks']} tracks, {opened['keys']} keys, files "
              f"{opened['fileBytes'] / 2**20:.1f} MiB: loadMs {opened['loadMs']:.1f}, open peak "
              f"{opened['openPeakBytes'] / 2**20:.1f} MiB ({ratio:.2f}x the files)")
        if ratio >= 2:
            failed.append(f"{n}: open peak {ratio:.2f}x")
        print(f"{'query':>14} {'d':>2} {'vars':>4} {'matches':>7} {'searchMs':>9} {'scanMs':>9} "
              f"{'speedup':>8} same")
        for q in records[1:]:
            speedup = q["scanMs"] / max(q["searchMs"], 1e-3)
            print(f"{q['name']:>14} {q['distance']:>2} {q['variants']:>4} {q['matches']:>7} "
                  f"{q['searchMs']:>9.3f} {q['scanMs']:>9.1f} {speedup:>7.0f}x {q['same']}")
            if not q["same"]:
                failed.append(f"{n} {q['name']}: results differ from the scan")
            if n >= 100000 and q["distance"] == 2 and (q["searchMs"] >= 20 or speedup < 50):
                failed.append(f"{n} {q['name']} d=2: {q['searchMs']:.3f} ms, {speedup:.0f}x")
    if failed:
        print("\nmissed targets:\n  " + "\n  ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
