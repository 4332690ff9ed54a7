#!/usr/bin/env python3
"""Counts the user-space instructions of one whole `kesu-indexer search`
process, by function, under callgrind.

usage: index_open_instructions.py [--base OLD_INDEXER] [--top K] [N]   (default: 100000)

The library of N tracks (bench/gen_library.py) and its index are made once
and kept in build/bench-data, as bench/index_open_bench.py makes them. The
search of one bench word runs under `valgrind --tool=callgrind` (all its
threads); reported are the whole process's instructions, the K functions that
execute the most (20 unless told), and those of the walk over the key map that
checks each postings key (the functions of fst::KeyWalk), also per walked
byte: the bytes of each postings key after the prefix it shares with the key
of the row before, which the walk steps over. With OLD_INDEXER (a
kesu-indexer built from an earlier commit) the same for it, and this tree's
counts as a share of the old one's. Instructions do not depend on the
machine's load as times do; they do on the compiler and on the number of
workers, which this script leaves to the search (run it under taskset to
choose the cores). Targets at 100,000 tracks beside OLD_INDEXER built from
a0c8579: at most 0.75 of its instructions, the walk at most 25 a walked byte.
"""

import os
import re
import subprocess
import sys
import tempfile

from bench_library import INDEXER
from index_open_bench import QUERY, index

LINE = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*)$")


def walked_bytes(folder):
    """Bytes of the postings keys after the prefix each shares with the key before."""
    total, previous = 0, b""
    with open(os.path.join(folder, "postings.tsv"), "rb") as rows:
        for row in rows:
            key = row.split(b"\t", 1)[0]
            shared = 0
            limit = min(len(key), len(previous))
            while shared < limit and key[shared] == previous[shared]:
                shared += 1
            total += len(key) - shared
            previous = key
    return total


def function_name(location):
    """callgrind_annotate's "file:function(arguments) [object]" as the function's
    name alone: no file, object, clone suffix or argument lists."""
    location = re.sub(r"\s+\[[^\]]*\]$", "", location)
    name = location.split(":", 1)[1] if location.startswith(("???:", "./", "/")) else location
    name = re.sub(r"\s+\[clone [^\]]*\]", "", name)
    name = name.replace("(anonymous namespace)", "\0")
    while True:
        shorter = re.sub(r"\([^()]*\)", "\1", name)
        if shorter == name:
            break
        name = shorter
    name = re.sub(r"\s+const\b", "", name).replace("\1", "()").replace("\0", "(anonymous namespace)")
    return re.sub(r"\(\)$", "", name)


def count(program, folder):
    """(total instructions, {function: instructions}) of one search by `program`."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program,
                        "search", "--index", folder, "--query", QUERY],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = subprocess.run(["callgrind_annotate", "--threshold=100", out], check=True,
                              capture_output=True, text=True).stdout
    total, functions = 0, {}
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        value = int(match.group(1).replace(",", ""))
        if match.group(2).startswith("PROGRAM TOTALS"):
            total = value
            continue
        name = function_name(match.group(2))
        functions[name] = functions.get(name, 0) + value
    return total, functions


def walk(functions):
    return sum(v for name, v in functions.items() if "fst::KeyWalk::" in name)


def main():
    arguments = sys.argv[1:]
    base, top = None, 20
    while arguments[:1] in (["--base"], ["--top"]):
        if arguments[0] == "--base":
            base = arguments[1]
        else:
            top = int(arguments[1])
        arguments = arguments[2:]
    n = int(arguments[0]) if arguments else 100000
    for tool in [INDEXER] + ([base] if base else []):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the release tree first (scripts/test --fast)")
    folder = index(n)
    walked = walked_bytes(folder)
    programs = [("search", INDEXER)] + ([("old search", base)] if base else [])
    counts = {name: count(program, folder) for name, program in programs}
    print(f"{n} tracks, query {QUERY!r}; the walk steps over {walked:,} bytes of keys")
    names = sorted(counts["search"][1], key=lambda f: -counts["search"][1][f])[:top]
    if base:
        old = counts["old search"][1]
        names += [f for f in sorted(old, key=lambda f: -old[f])[:top] if f not in names]
    header = f"{'instructions':>14}" + (f" {'old':>14} {'new/old':>7}" if base else "")
    print(f"{header}  function")
    rows = [("whole process", counts["search"][0], counts.get("old search", (0,))[0]),
            ("the walk (fst::KeyWalk)", walk(counts["search"][1]),
             walk(counts["old search"][1]) if base else 0)]
    rows += [(f, counts["search"][1].get(f, 0), counts["old search"][1].get(f, 0) if base else 0)
             for f in names]
    for name, new, old in rows:
        line = f"{new:>14,}"
        if base:
            line += f" {old:>14,} " + (f"{new / old:>7.3f}" if old else f"{'':>7}")
        print(f"{line}  {name[:110]}")
    per_byte = walk(counts["search"][1]) / walked
    print(f"walk instructions per walked byte: {per_byte:.1f}"
          + (f" (old {walk(counts['old search'][1]) / walked:.1f})" if base else ""))
    failed = []
    if n == 100000 and base:
        share = counts["search"][0] / counts["old search"][0]
        if share > 0.75:
            failed.append(f"whole process {share:.3f} of the old search's instructions, above 0.75")
        if per_byte > 25:
            failed.append(f"walk {per_byte:.1f} instructions a walked byte, above 25")
    if failed:
        print("\nmissed targets at 100,000 tracks:\n  " + "\n  ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
