#!/usr/bin/env python3
"""Writes a synthetic karaoke library for the indexer benchmarks and tests.

usage: gen_library.py OUT --tracks N [--seed S] [--adapter-share P [--adapter-as-mp3]]
                       [--expect FILE]
       gen_library.py --count --tracks N [--seed S] [--adapter-share P]

N tracks (at most 500,000, as many as an index holds) spread over nested
folders (genre/letter/artist, some deeper; 47,186 folders and 621,909 entries
at 500,000 tracks, inside the indexer walk's limits at every size):
tiny but valid MP3 files (an ID3v2.3 tag with title and artist, some with a
KARAOKE_PROVIDER TXXX frame or embedded cover art, then MPEG audio frames),
MP3 files with CD+G companions, karaoke ZIP packages, UltraStar song texts
with their audio, M4A files, files without a listed extension that sniff as
audio, bracketed provider codes in names, links to files and folders (never
indexed), and files that are no tracks. The names carry the bench words
(solvenar, tinkory, catalog artist 42, venue standard 4242). The same N and
seed always give the same library. Standard library only.

With --adapter-share P, P percent of the tracks are instead m4a (AAC), FLAC,
Ogg Vorbis, Opus-in-Ogg (.ogg) and WAV files: valid files encoded once by
ffmpeg at generation time and tagged per track by python3-mutagen (title,
artist and, for most, KARAOKE_PROVIDER: a freeform iTunes item in m4a, a
Vorbis comment in FLAC and Ogg, a TXXX frame in the WAV's ID3 chunk). Some
carry two KARAOKE_PROVIDER comments differing only in case (no provider),
some are cut short (the file name's code stands). --expect FILE writes the
provider code the index must give each of them ("path<TAB>code" lines,
paths relative to OUT). These need ffmpeg and mutagen.

With --adapter-as-mp3 as well, those tracks are MP3 files of the same names
and tags instead: the same library read through the ID3 route only, so that
the two differ in route alone (same files, folders and keys).

With --count nothing is written: one line tells what the walk of the library
would count, "tracks=T folders=F entries=E depth=D" (F with the root, E the
entries of every folder listed, D the deepest folder's level below the root).
"""

import argparse
import base64
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

MAX_TRACKS = 500000  # the most an index takes
PROVIDERS = ["SF", "DK", "SC", "CB", "ZM", "KV", "PHM", "MRE"]
GENRES = ["pop", "rock", "country", "soul", "duets"]
TINY_PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
)
# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
MPEG_FRAME = b"\xff\xfb\x90\x64" + bytes(413)
SYLLABLES = ["ka", "ro", "mi", "ten", "sol", "var", "lu", "zel", "to", "ne", "ri", "da", "pon",
             "gri", "fa", "shu", "bel", "mor", "qui", "an", "tin", "ko", "ry", "ve", "ma"]


def id3_frame(frame_id, body):
    return frame_id.encode() + struct.pack(">I", len(body)) + b"\0\0" + body


def text_frame(frame_id, text):
    return id3_frame(frame_id, b"\x03" + text.encode("utf-8"))


def mp3_bytes(title, artist, provider=None, art=False, frames=2):
    area = text_frame("TIT2", title) + text_frame("TPE1", artist)
    if provider:
        area += id3_frame("TXXX", b"\x03KARAOKE_PROVIDER\x00" + provider.encode())
    if art:
        area += id3_frame("APIC", b"\x00image/png\x00\x03\x00" + TINY_PNG)
    size = len(area)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + area + MPEG_FRAME * frames


def cdg_bytes(packets=60):
    out = bytearray(packets * 24)
    instructions = [1, 2, 6, 38, 30, 6, 6, 20]
    for p in range(packets):
        out[p * 24] = 9
        out[p * 24 + 1] = instructions[p % len(instructions)]
    return bytes(out)


def m4a_bytes():
    ftyp = struct.pack(">I", 24) + b"ftypM4A \x00\x00\x00\x00M4A mp42"
    return ftyp + struct.pack(">I", 8) + b"free"


# Extension and ffmpeg encoder arguments of the adapter formats; "opus.ogg"
# is Opus in an Ogg file named .ogg.
ADAPTER_FORMATS = [
    ("m4a", ["-c:a", "aac", "-b:a", "24k", "-f", "mp4"]),
    ("flac", ["-c:a", "flac", "-f", "flac"]),
    ("ogg", ["-c:a", "libvorbis", "-q:a", "0", "-f", "ogg"]),
    ("opus.ogg", ["-c:a", "libopus", "-b:a", "16k", "-f", "ogg"]),
    ("wav", ["-c:a", "pcm_s16le", "-f", "wav"]),
]
FFMPEG = "/usr/bin/ffmpeg"


def encode_template(kind, arguments):
    """A tenth of a second of silence in `kind`, encoded by ffmpeg, untagged."""
    rate = "48000" if kind == "opus.ogg" else "8000"
    folder = tempfile.mkdtemp(prefix="kesu-gen-")
    try:
        path = os.path.join(folder, "template")
        subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                        "-i", f"anullsrc=r={rate}:cl=mono", "-t", "0.1", "-map_metadata", "-1",
                        "-fflags", "+bitexact", "-flags:a", "+bitexact"] + arguments + [path],
                       check=True)
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def tagged_bytes(kind, template, title, artist, providers):
    """`template` tagged by mutagen with title, artist and the KARAOKE_PROVIDER
    values `providers`, each (name as spelled, value)."""
    import mutagen.flac
    import mutagen.id3
    import mutagen.mp4
    import mutagen.oggopus
    import mutagen.oggvorbis
    import mutagen.wave
    data = io.BytesIO(template)
    if kind == "m4a":
        audio = mutagen.mp4.MP4(data)
        audio["\xa9nam"] = [title]
        audio["\xa9ART"] = [artist]
        if providers:
            audio["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [
                mutagen.mp4.MP4FreeForm(value.encode()) for _, value in providers]
    elif kind == "wav":
        audio = mutagen.wave.WAVE(data)
        audio.add_tags()
        audio.tags.add(mutagen.id3.TIT2(encoding=3, text=[title]))
        audio.tags.add(mutagen.id3.TPE1(encoding=3, text=[artist]))
        if providers:
            audio.tags.add(mutagen.id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER",
                                            text=[value for _, value in providers]))
    else:
        opener = {"flac": mutagen.flac.FLAC, "ogg": mutagen.oggvorbis.OggVorbis,
                  "opus.ogg": mutagen.oggopus.OggOpus}[kind]
        audio = opener(data)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.append(("TITLE", title))
        audio.tags.append(("ARTIST", artist))
        for name, value in providers:
            audio.tags.append((name, value))
    data.seek(0)
    audio.save(data)
    return data.getvalue()


def ultrastar_text(title, artist, audio):
    return (f"#TITLE:{title}\n#ARTIST:{artist}\n#MP3:{audio}\n#BPM:300\n#GAP:0\n"
            ": 0 4 5 la\n: 4 4 5 la\n- 8\n: 10 4 5 la\nE\n").encode()


def safe(text):
    return text.replace("/", " ")


class Library:
    def __init__(self, out, tracks, seed, adapter_share=0, adapter_as_mp3=False, dry=False):
        self.out = out
        self.tracks = tracks
        self.adapter_share = adapter_share
        self.adapter_as_mp3 = adapter_as_mp3
        self.templates = {}
        self.expected = []
        self.rng = random.Random(seed)
        self.words = sorted({self.word() for _ in range(4000)})
        # About twenty tracks an artist, as in a real catalogue.
        self.artists = [self.phrase(1, 2) for _ in range(max(50, tracks // 20))]
        self.files = 0
        self.track_files = 0
        self.folders = set()
        self.used = set()
        self.first = {}  # artist -> the number of its first track
        # Relative paths of the files and links made; with `dry` nothing is
        # written and these are all there is.
        self.dry = dry
        self.entries = set()

    def word(self):
        return "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(2, 3)))

    def phrase(self, lo, hi):
        return " ".join(self.rng.choice(self.words).capitalize()
                        for _ in range(self.rng.randint(lo, hi)))

    def place(self, relative):
        """The path of a new entry at `relative`, its folder made."""
        self.entries.add(relative)
        folder = os.path.dirname(relative)
        if folder not in self.folders:
            if not self.dry:
                os.makedirs(os.path.join(self.out, folder), exist_ok=True)
            self.folders.add(folder)
        return os.path.join(self.out, relative)

    def write(self, relative, data):
        path = self.place(relative)
        if not self.dry:
            with open(path, "wb") as f:
                f.write(data() if callable(data) else data)
        self.files += 1
        return path

    def link(self, relative, target):
        if relative in self.entries:
            return
        path = self.place(relative)
        if not self.dry and not os.path.lexists(path):
            os.symlink(target, path)

    def walk_counts(self):
        """(folders with the root, entries listed, deepest level) of the library."""
        folders = {""}
        for folder in self.folders:
            while folder not in folders:
                folders.add(folder)
                folder = os.path.dirname(folder)
        depth = max(folder.count("/") + 1 if folder else 0 for folder in folders)
        return len(folders), len(self.entries) + len(folders) - 1, depth

    def names(self, i):
        """Artist and title of track i, with the bench words in some of them."""
        if i % 1000 == 0:
            return "Solvenar", "Tinkory" if i == 0 else f"Tinkory Take {i // 1000}"
        if i % 1000 == 1:
            return "Zelto", "Tinkory Nights" if i == 1 else f"Tinkory Nights {i // 1000}"
        if i == (4242 if self.tracks > 4242 else 2):
            return "Catalog Artist 42", "Venue Standard 4242"
        if i % 5 == 0:
            return f"Catalog Artist {i % 997}", f"Venue Standard {i}"
        return self.rng.choice(self.artists), self.phrase(1, 4)

    def folder(self, i, artist):
        # An artist keeps the genre of its first song, and a quarter of the
        # artists have one disc folder with extras below it: about as many
        # folders as a catalogue of one folder an artist, whatever the size.
        first = self.first.setdefault(artist, i)
        folder = f"{GENRES[first % len(GENRES)]}/{artist[0].upper()}/{safe(artist)}"
        if i % 7 == 0 and first % 4 == 0:
            folder += f"/disc {first % 3 + 1}/extras"
        return folder

    def generate(self):
        i = 0
        while self.track_files < self.tracks:
            self.track(i)
            i += 1
        self.extras()

    def track(self, i):
        artist, title = self.names(i)
        folder = self.folder(i, artist)
        # Every track gets a name of its own, also when the words repeat.
        while (folder, artist, title) in self.used:
            title += " Again"
        self.used.add((folder, artist, title))
        provider = PROVIDERS[i % len(PROVIDERS)]
        kind = i % 20
        if kind == 17 and self.track_files + 2 > self.tracks:
            kind = 0  # a song text brings its audio along: two tracks
        stem = f"{safe(artist)} - {safe(title)}"
        if i % 9 == 0:
            stem = f"[{provider}] {stem}" if i % 2 else f"{stem} [{provider}]"
        if self.adapter_share and (i * 37) % 100 < self.adapter_share:
            self.adapter_track(i, folder, artist, title, provider)
            return
        mp3 = lambda: mp3_bytes(title, artist, provider if i % 3 == 0 else None, art=i % 10 == 0)
        if kind < 12:
            self.write(f"{folder}/{stem}.mp3", mp3)
            self.track_files += 1
        elif kind < 15:
            self.write(f"{folder}/{stem}.mp3", mp3)
            self.write(f"{folder}/{stem}.cdg", cdg_bytes())
            self.track_files += 1
        elif kind < 17:
            method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED

            def package():
                out = io.BytesIO()
                with zipfile.ZipFile(out, "w", method) as package:
                    package.writestr("song.mp3", mp3_bytes(title, artist, frames=1))
                    package.writestr("song.cdg", cdg_bytes(20))
                return out.getvalue()
            self.write(f"{folder}/{stem}.zip", package)
            self.track_files += 1
        elif kind == 17:
            song = f"{folder}/{safe(title)} (UltraStar)"
            self.write(f"{song}/song.txt", ultrastar_text(title, artist, "song.mp3"))
            self.write(f"{song}/song.mp3", mp3_bytes(title, artist, frames=1))
            self.track_files += 2
        elif kind == 18:
            self.write(f"{folder}/{stem}.m4a", m4a_bytes())
            self.track_files += 1
        else:
            # No listed extension: a track only because its bytes are MPEG audio.
            self.write(f"{folder}/{stem}.kar", MPEG_FRAME * 2)
            self.track_files += 1
        if i % 50 == 0:
            self.write(f"{folder}/cover.jpg", b"\xff\xd8\xff\xe0" + bytes(200))
        if i % 250 == 0:
            self.write(f"{folder}/notes.txt", b"not a song text\n")
        if i % 500 == 0:
            self.link(f"{folder}/link to {stem}.mp3", f"{stem}.mp3")

    def adapter_track(self, i, folder, artist, title, provider):
        """Track i as one of the adapter formats, tagged by mutagen."""
        kind, arguments = ADAPTER_FORMATS[i % len(ADAPTER_FORMATS)]
        # The file name names one code, the tags (mostly) another.
        named = PROVIDERS[(i + 3) % len(PROVIDERS)]
        stem = f"[{named}] {safe(artist)} - {safe(title)}"
        variant = i % 6
        providers, expected = [], provider
        if variant == 0:
            expected = named  # no KARAOKE_PROVIDER item: the name's code stands
        elif variant == 1 and kind not in ("m4a", "wav"):
            providers, expected = [("KARAOKE_PROVIDER", provider), ("karaoke_provider",
                                                                    provider)], ""
        else:
            providers = [("KARAOKE_PROVIDER", provider.lower())]
        if self.adapter_as_mp3:
            named_only = not providers or len(providers) > 1
            self.write(f"{folder}/{stem}.mp3",
                       lambda: mp3_bytes(title, artist, None if named_only else providers[0][1]))
            self.track_files += 1
            return
        # Damaged tags: a FLAC cut inside its comment block, an m4a cut
        # before its movie box; the file name's code stands.
        damaged = variant == 5 and kind in ("m4a", "flac")
        if damaged:
            expected = named

        def data():
            if kind not in self.templates:
                self.templates[kind] = encode_template(kind, arguments)
            data = tagged_bytes(kind, self.templates[kind], title, artist, providers)
            if damaged:
                data = data[:60] if kind == "flac" else data[:len(data) // 3]
            return data
        extension = "ogg" if kind == "opus.ogg" else kind
        relative = f"{folder}/{stem}.{extension}"
        self.write(relative, data)
        self.expected.append((relative, expected))
        self.track_files += 1

    def extras(self):
        if self.tracks == 0:
            return
        for n in range(max(1, self.tracks // 5000)):
            self.link(f"pop/linked folder {n}", "../rock")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?")
    parser.add_argument("--tracks", type=int, required=True)
    parser.add_argument("--count", action="store_true",
                        help="write nothing; print what the walk of the library would count")
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--adapter-share", type=int, default=0, choices=range(0, 101),
                        metavar="P", help="percent of tracks in the adapter formats")
    parser.add_argument("--adapter-as-mp3", action="store_true",
                        help="write the adapter-share tracks as MP3 files of the same names")
    parser.add_argument("--expect", help="where to write the adapter tracks' expected codes")
    args = parser.parse_args()
    if not 0 <= args.tracks <= MAX_TRACKS:
        parser.error(f"--tracks takes 0 to {MAX_TRACKS}, the most tracks an index holds")
    if (args.out is None) != args.count:
        parser.error("give OUT, or --count without it")
    if args.adapter_as_mp3 and (not args.adapter_share or args.expect):
        parser.error("--adapter-as-mp3 needs --adapter-share and no --expect")
    if not args.count:
        os.makedirs(args.out, exist_ok=True)
    library = Library(args.out or "", args.tracks, args.seed, args.adapter_share,
                      args.adapter_as_mp3, dry=args.count)
    library.generate()
    folders, entries, depth = library.walk_counts()
    if args.count:
        print(f"tracks={library.track_files} folders={folders} entries={entries} depth={depth}")
        return
    if args.expect:
        with open(args.expect, "w", encoding="utf-8") as f:
            for relative, code in library.expected:
                f.write(f"{relative}\t{code}\n")
    print(f"{args.out}: {library.track_files} tracks, {library.files} files, "
          f"{folders} folders", file=sys.stderr)


if __name__ == "__main__":
    main()
