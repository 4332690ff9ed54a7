#!/usr/bin/env bash
# Reads and re-writes four ~64 MiB JSON shapes with our reader/writer and with
# Python's json module, in one run. Needs a release build (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-build/bench-data}
tool=build/release/bench/json_roundtrip_tool
[ -x "$tool" ] || { echo "build the release tree first (scripts/test --fast)" >&2; exit 1; }
[ -f "$data/numbers.json" ] || python3 bench/gen_json_shapes.py "$data"
py='
import json, resource, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
t0 = time.perf_counter(); v = json.loads(text); t1 = time.perf_counter()
out = json.dumps(v, ensure_ascii=False, separators=(",", ":")); t2 = time.perf_counter()
print("{\"readS\":%.3f,\"writeS\":%.3f,\"peakRssMiB\":%.1f}" % (t1 - t0, t2 - t1, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
'
printf "%-18s %8s | %-60s | %s\n" shape MiB kesu python
for f in wide_object records long_string numbers; do
  file="$data/$f.json"
  mib=$(( $(stat -c %s "$file") / 1048576 ))
  ours=$("$tool" "$file")
  theirs=$(python3 -c "$py" "$file")
  printf "%-18s %8s | %-60s | %s\n" "$f" "$mib" "$ours" "$theirs"
done
