#!/usr/bin/env python3
"""Writes the four JSON shapes (about MIB MiB each, default 64) used by the benchmarks.

usage: gen_json_shapes.py [OUT_DIR [MIB]]
"""
import json
import os
import random
import sys

out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-data"
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
os.makedirs(out, exist_ok=True)
rng = random.Random(42)
target = mib * 1024 * 1024


def write(name, text):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(text)


# One object with about 4 million members.
parts = []
size = 0
i = 0
while size < target:
    p = '"k%07d":%d' % (i, rng.randrange(100000))
    parts.append(p)
    size += len(p) + 1
    i += 1
write("wide_object.json", "{" + ",".join(parts) + "}")

# About a million small records.
records = []
size = 0
i = 0
while size < target:
    r = {"id": i, "artist": "Artist %d" % rng.randrange(5000), "title": "Title \u00e9 %d" % i,
         "provider": rng.choice(["SF", "ZM", "DK", None]), "score": rng.random(), "ok": i % 3 == 0}
    t = json.dumps(r, ensure_ascii=False, separators=(",", ":"))
    records.append(t)
    size += len(t) + 1
    i += 1
write("records.json", "[" + ",".join(records) + "]")

# One 60 MiB string full of escapes.
chunk = 'line "quoted" \\ back\tslash\n caf\u00e9 \u0001 '
# Sized by its escaped JSON text, which is what the limits count.
s = chunk * ((mib - 4) * 1024 * 1024 // len(json.dumps(chunk, ensure_ascii=False)))
write("long_string.json", json.dumps(s, ensure_ascii=False))

# About 8 million numbers.
nums = []
size = 0
while size < target:
    k = rng.randrange(3)
    v = str(rng.randrange(10**6)) if k == 0 else str(-rng.randrange(10**6)) if k == 1 else repr(rng.random() * 1000)
    nums.append(v)
    size += len(v) + 1
write("numbers.json", "[" + ",".join(nums) + "]")
