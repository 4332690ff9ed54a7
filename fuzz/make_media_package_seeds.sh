#!/usr/bin/env bash
# Writes the seeds of the media_package fuzz target: files of every type the
# package reads, written by the encoders and mutagen (the package tests'
# script), each cut to 8 KiB and led by the byte that picks the reader.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/media_package"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/media_package_files.py" "$work" >/dev/null
seed() { # choice byte (octal), file, seed name
  { printf "\\$1"; head -c 8192 "$work/$2"; } >"$out/$3"
}
for f in "$work"/*; do
  name="$(basename "$f")"
  seed 000 "$name" "report_$name"
done
seed 020 tagged.flac reader_flac
seed 041 tagged.ogg reader_vorbis
seed 042 tagged.opus reader_opus
seed 040 tagged.spx reader_speex
seed 060 tagged.wav reader_wav
seed 100 tagged.aiff reader_aiff
seed 121 tagged.flac vorbis_flac
seed 203 tagged.mp3 report_short_reads
# FLAC files whose first block is no STREAMINFO block, "fLaC" and zeros, and
# a run of empty blocks behind a STREAMINFO block (the first-block tests'
# script).
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/flac_first_block_files.py" "$work" >/dev/null
for name in type1.flac length33.flac cut_last_body.flac zeros_64k.flac empty_blocks.flac; do
  seed 000 "$name" "report_$name"
done
seed 020 empty_blocks.flac reader_flac_empty_blocks
# Tags beside or instead of a plain leading ID3v2 tag (the tail-tag tests'
# script): the report path and the forced MPEG/AAC reader.
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/tail_tags_files.py" "$work" >/dev/null
for name in v1_ffmpeg.mp3 ape_only.mp3 ape_v1.mp3 all_three.mp3 v22.mp3 tcon_two.mp3 \
  numbers.ogg flac.oga quicktime.mov; do
  seed 000 "$name" "report_$name"
done
seed 140 all_three.mp3 tail_mpeg
seed 141 ape.aac tail_aac
# An APEv2 tag of 131 bytes, whose header's "TAG" stands at length - 128 (the
# tag-size tests' script).
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/ape_sizes_files.py" "$work" >/dev/null
seed 000 mp3_plain_131.mp3 report_ape_131.mp3
seed 140 mp3_plain_131.mp3 tail_ape_131
# An APEv2 tag before a Lyrics3v2 block, a block whose size is off by one, a
# Lyrics3v1 block, and one whose start is not certain, each before an ID3v1
# trailer; two blocks; a block with no trailer; a leading ID3v2 tag before a
# damaged block (the Lyrics3 tests' script).
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/lyrics3_files.py" "$work" >/dev/null
for name in mp3_lyr2_10.mp3 mp3_bad_short.mp3 mp3_lyr1_1.mp3 mp3_unsure_begin.mp3 \
  mp3_run_v2_v2.mp3 mp3_run_v2_end.mp3 mp3_id3bad_short.mp3; do
  seed 000 "$name" "report_$name"
done
seed 140 mp3_lyr2_10.mp3 tail_lyrics3v2
seed 140 mp3_bad_long.mp3 tail_lyrics3_bad
seed 141 aac_lyr1_1.aac tail_lyrics3v1
seed 140 mp3_unsure_end.mp3 tail_lyrics3v1_unsure
seed 140 mp3_run_v1_v2.mp3 tail_lyrics3_run
seed 141 aac_run_v2_end.aac tail_lyrics3_at_end
# Layouts third-party writers leave (the quirk tests' script): two ID3v2 tags
# one after the other, a UTF-16 COMM whose empty description has no mark.
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/package_quirks_files.py" "$work" >/dev/null
for name in two_tags.mp3 comm_bomless.mp3; do
  seed 000 "$name" "report_$name"
done
seed 140 comm_bomless.mp3 tail_bomless
seed 160 two_tags.mp3 probe_two_tags
# Covers older taggers stored as COVERART comments (the cover art tests'
# script): the report, the FLAC and Ogg readers and the Vorbis edit path.
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/vorbis_cover_art_files.py" "$work" >/dev/null
for name in cover_no_mime.ogg cover_not_base64.flac; do
  seed 000 "$name" "report_$name"
done
seed 041 cover_no_mime.ogg reader_cover_art_ogg
seed 020 cover_not_base64.flac reader_cover_art_flac
seed 121 cover_not_base64.flac vorbis_cover_art_flac
# Leading tags only the legacy review reads, with a frame of size zero, and
# one whose unsynchronisation flag the bytes break (the legacy tag tests'
# script).
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/legacy_id3_files.py" "$work" >/dev/null
for name in unsync_v23.mp3 unsync_v22.mp3 footer_v24.mp3 bad_unsync_v22.mp3; do
  seed 000 "$name" "report_$name"
done
# WAV, AIFF and AIFC files from ffmpeg and sox cut inside their format chunk
# or inside a LIST chunk after it (the header cut tests' script): the report
# path and the forced WAV and AIFF readers.
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/header_cut_files.py" "$work" >/dev/null
cut_seed() { # choice byte (octal), file, length, seed name
  { printf "\\$1"; head -c "$3" "$work/$2"; } >"$out/$4"
}
cut_seed 000 ffmpeg_id3.wav 90 report_cut_list.wav
cut_seed 000 sox_float.wav 50 report_cut_fmt.wav
cut_seed 060 ffmpeg_id3.wav 90 reader_wav_cut_list
cut_seed 100 sox.aifc 60 reader_aifc_cut_comm
seed 100 sox.aiff reader_aiff_comt
# Frames with format flags (the frame flag tests' script): grouped, length-
# indicated and unsynchronised frames, compressed and encrypted ones, in MP3
# and in the ID3 chunk of a WAV.
/usr/bin/python3 "$here/../tools/kesu-inkwheel/tests/frame_flags_files.py" "$work" >/dev/null
for name in mp3_v24_APIC_grouping_length_unsync.mp3 mp3_v24_TPE1_compression_length.mp3 \
  mp3_v23_TXXX_encryption.mp3 mp3_v24_TIT2_length_mismatch.mp3; do
  seed 000 "$name" "report_$name"
done
seed 060 wav_v24_TPE1_grouping_length_unsync.wav reader_wav_frame_flags
