#!/usr/bin/env python3
"""Times `kesu-inkwheel compatibility FILE PLAN` with a small plan beside
`kesu-inkwheel inspect FILE`, as whole processes over the same tagged MP3
files in one run.

usage: review_plan_bench.py [N] [--rounds R] [--inkwheel PROGRAM]
       (default: 1000 files, 3 rounds, the release build's program)

The files are those of review_tool_bench.py (generated once into
build/bench-data); the plan is the 15-byte {"version": 3}. After one pass
warms the page cache, each round runs inspect over all N files, then
compatibility over all N, then /bin/true over the first 200 (the cost of
starting a process at all); the rounds alternate which of the two goes first.
Reported per file: the wall and CPU time (user + system of the children, the
steadier figure on a shared machine) of the fastest round, and compatibility
against inspect. Target: compatibility within 1.3x of inspect per process
(CPU). Needs a release build (scripts/test --fast).
"""

import argparse
import os
import sys

from bench_library import DATA, made_once
from review_tool_bench import INKWHEEL, make_files, timed

PLAN = b'{"version": 3}\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="?", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--inkwheel", default=INKWHEEL)
    args = parser.parse_args()
    inkwheel = args.inkwheel
    if not os.access(inkwheel, os.X_OK):
        sys.exit(f"missing {inkwheel}: build the release tree first (scripts/test --fast)")
    folder = made_once(os.path.join(DATA, f"review-mp3-{args.files}"),
                       lambda path: make_files(path, args.files))
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    plan = os.path.join(DATA, "review-plan-version-3.json")
    with open(plan, "wb") as f:
        f.write(PLAN)
    for path in files:  # warms the page cache
        with open(path, "rb") as f:
            f.read()

    rows = {
        "kesu-inkwheel inspect": [[inkwheel, "inspect", f] for f in files],
        "kesu-inkwheel compatibility": [[inkwheel, "compatibility", f, plan] for f in files],
        "/bin/true": [["/bin/true", f] for f in files[:200]],
    }
    best = {}
    for round_number in range(args.rounds):
        order = list(rows)
        if round_number % 2 == 1:
            order[0], order[1] = order[1], order[0]
        for name in order:
            wall, cpu = timed(rows[name])
            count = len(rows[name])
            per_file = (wall * 1000 / count, cpu * 1000 / count)
            if name not in best or per_file[1] < best[name][1]:
                best[name] = per_file

    print(f"{'command':<30} {'files':>6} {'wall ms/file':>13} {'cpu ms/file':>12} "
          f"{'against inspect (wall, cpu)':>28}")
    base = best["kesu-inkwheel inspect"]
    for name, (wall_ms, cpu_ms) in best.items():
        print(f"{name:<30} {len(rows[name]):>6} {wall_ms:>13.2f} {cpu_ms:>12.2f} "
              f"{wall_ms / base[0]:>13.2f}x {cpu_ms / max(base[1], 1e-9):>12.2f}x")
    ratio = best["kesu-inkwheel compatibility"][1] / max(base[1], 1e-9)
    verdict = "met" if ratio <= 1.3 else "NOT met"
    print(f"target (compatibility with a small plan within 1.3x of inspect per process, CPU): "
          f"{ratio:.2f}x, {verdict}")


if __name__ == "__main__":
    main()
