#!/usr/bin/env bash
# Writes the seeds of the index_open fuzz target: small indexes built by the
# release program (scripts/test --fast first), each packed as its four files
# joined by the target's separator, plus a hand-made five-column variant.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/corpus/index_open"
indexer="$root/build/release/bin/kesu-indexer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
separator=$'\n@@KESU@@\n'

pack() {  # pack INDEX_DIR SEED_NAME
  {
    cat "$1/manifest.json"; printf '%s' "$separator"
    cat "$1/keys.fst"; printf '%s' "$separator"
    cat "$1/postings.tsv"; printf '%s' "$separator"
    cat "$1/tracks.tsv"
  } > "$out/$2"
}

mp3() { printf '\xff\xfb\x90\x64%0413d' 0 | tr 0 '\0' > "$1"; }

mkdir -p "$work/lib/Pop" "$work/lib/Rock"
mp3 "$work/lib/Pop/Foo Bar - Baz.mp3"
mp3 "$work/lib/Pop/[SF] Qux - Quux.mp3"
mp3 "$work/lib/Rock/Tab	Title.mp3"
mp3 "$work/lib/Rock/Solvenar - Tinkory Take 1.mp3"
"$indexer" build --media-root "$work/lib" --out "$work/small" >/dev/null
pack "$work/small" small

mkdir -p "$work/one"
mp3 "$work/one/A - B.mp3"
"$indexer" build --media-root "$work/one" --out "$work/single" >/dev/null
pack "$work/single" single

# The older five-column table, CRLF line ends, no counts in the manifest.
cp -r "$work/single" "$work/five"
printf '{"mediaRoot": "/lib"}' > "$work/five/manifest.json"
printf 'ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\r\n0\tPop/A - B [SF].mp3\t\tA\tB\r\n' \
  > "$work/five/tracks.tsv"
sed 's/$/\r/' "$work/single/postings.tsv" > "$work/five/postings.tsv"
pack "$work/five" five_columns
