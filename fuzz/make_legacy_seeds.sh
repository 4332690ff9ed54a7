#!/usr/bin/env bash
# Writes seeds of the legacy fuzz target beside the hand-made ones: the
# leading tags of the legacy tag tests' files (whole-tag unsynchronisation in
# ID3v2.2 and ID3v2.3, an ID3v2.4 footer, each with a frame of size zero, and
# an ID3v2.2 tag flagged unsynchronised whose bytes are not), the tag alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/legacy"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
sizes="$(/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/legacy_id3_files.py" "$work")"
for name in unsync_v23 unsync_v22 footer_v24 bad_unsync_v22; do
  bytes="$(printf '%s' "$sizes" | /usr/bin/python3 -c \
    "import json, sys; print(json.load(sys.stdin)['$name.mp3']['tagBytes'])")"
  head -c "$bytes" "$work/$name.mp3" >"$out/empty_frame_$name.id3"
done
