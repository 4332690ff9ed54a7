#!/usr/bin/env bash
# `data encode --format auto` and `data stats` as whole processes on four JSON
# shapes just under the 64 MiB input limit, beside `python3 -m json.tool
# --compact` (and `jq -c` when installed) on the same files. Reports wall time
# and peak memory. Needs a release build (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
data=build/bench-data/automation
tool=build/release/bin/kesu-inkwheel
[ -x "$tool" ] || { echo "build the release tree first (scripts/test --fast)" >&2; exit 1; }
[ -f "$data/numbers.json" ] || python3 bench/gen_json_shapes.py "$data" 58
# Prints "wall_s cpu_s peak_MiB" of one command, its output discarded; CPU
# time (user + system) is the steadier figure on a shared machine.
measure() {
  /usr/bin/time -f "%e %U %S %M" "$@" >/dev/null 2>/tmp/kesu-bench-time || { tail -1 /tmp/kesu-bench-time >&2; return 1; }
  awk 'END { printf "%5.2fs %5.2fcpu %4.0fMiB", $1, $2 + $3, $4 / 1024 }' /tmp/kesu-bench-time
}
printf "%-12s %4s | %-24s | %-24s | %-24s | %s\n" shape MiB "encode --format auto" "data stats" "python json.tool" "jq -c"
for f in wide_object records long_string numbers; do
  file="$data/$f.json"
  mib=$(( $(stat -c %s "$file") / 1048576 ))
  enc=$(measure "$tool" data encode --format auto "$file")
  stats=$(measure "$tool" data stats "$file")
  py=$(measure python3 -m json.tool --compact "$file")
  jqr="-"
  if command -v jq >/dev/null; then jqr=$(measure jq -c . "$file"); fi
  printf "%-12s %4s | %-24s | %-24s | %-24s | %s\n" "$f" "$mib" "$enc" "$stats" "$py" "$jqr"
done
