"""What the fixture scripts beside this one share: running a tool quietly,
the sine tone and MP3 encodes the files start from, the ID3v2 tag mutagen
reads from an MP3, WAV or AIFF file, the chunks of a WAV or AIFF file, and
the ID3v2 syncsafe and unsynchronisation codings."""
import struct
import subprocess

import mutagen.id3 as id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tone(path, rate, seconds):
    """A 440 Hz mono 16-bit WAV by sox."""
    run("sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", path, "synth", seconds, "sine", "440")


def encode_mp3(wav, path, *options):
    """A 64 kbit/s MP3 of `wav` by ffmpeg, with its other `options`."""
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "64k", *options,
        path)


def plain_mp3(wav, path):
    """An MP3 with no tag and no Xing frame: audio frames only."""
    encode_mp3(wav, path, "-id3v2_version", "0", "-write_xing", "0")


def id3_tags(path):
    """The ID3v2 tag of a WAV's or AIFF's ID3 chunk, else the file's leading tag."""
    if path.endswith(".wav"):
        return WAVE(path).tags
    if path.endswith(".aiff"):
        return AIFF(path).tags
    return id3.ID3(path)


def chunks(data, little=True):
    """(id, offset, size) of the top-level chunks of a RIFF (little-endian
    sizes) or FORM container, as far as the stream holds their headers."""
    out, at = [], 12
    while at + 8 <= len(data):
        size = struct.unpack("<I" if little else ">I", data[at + 4:at + 8])[0]
        out.append((data[at:at + 4].decode("latin-1"), at, size))
        at += 8 + size + (size & 1)
    return out


def syncsafe(n):
    """The four 7-bit bytes of an ID3v2 syncsafe integer."""
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    """FF before 00 or a byte from E0 gets a 00 after it, as the ID3 rule has it."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)
