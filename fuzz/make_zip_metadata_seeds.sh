#!/usr/bin/env bash
# Writes the seed packages of the zip_metadata fuzz target with Info-ZIP:
# stored and deflated pairs, a folder, a comment, data descriptors.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/zip_metadata"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir Songs
printf 'ID3 mp3 frames mp3 frames mp3 frames\n' > song.mp3
printf 'cdg packets cdg packets cdg packets\n' > SONG.CDG
printf 'mp3 frames mp3 frames\n' > "Songs/Artist - Title.mp3"
printf 'cdg packets\n' > "Songs/artist - title.cdg"
printf 'notes\n' > readme.txt
export TZ=UTC
touch -d '2020-01-01 00:00:00' song.mp3 SONG.CDG readme.txt Songs Songs/*
rm -f "$out"/*.zip
zip -q -X -0 "$out/stored.zip" song.mp3 SONG.CDG
zip -q -X -9 "$out/folder_deflated.zip" -r Songs readme.txt
echo 'Karaoke package' | zip -q -X -z "$out/comment.zip" song.mp3 SONG.CDG
zip -q -X - song.mp3 SONG.CDG | cat > "$out/descriptors.zip"
