"""APEv2 tags written and read by mutagen for the APEv2 editor's tests.

  make PATH KIND   writes a file of KIND (wavpack through ffmpeg; ape and mpc
                   from their header magic), an APEv2 tag by mutagen with
                   text, binary and locator items, then an ID3v1 trailer
  read PATH        prints {key: [kind, value]} of the APEv2 tag as JSON
                   (binary values as lists of bytes)
"""
import json
import subprocess
import sys

from mutagen.apev2 import APEv2, APEValue, BINARY, EXTERNAL, TEXT

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")


def make(path, kind):
    if kind == "wavpack":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=0.2", "-c:a", "wavpack", path], check=True)
    else:
        magic = b"MAC " if kind == "ape" else b"MPCK"
        with open(path, "wb") as f:
            f.write(magic + bytes(range(256)) * 4)
    tag = APEv2()
    tag["Title"] = APEValue("First\0Second", TEXT)
    tag["Artist"] = APEValue("Singer", TEXT)
    tag["Cover Art (Front)"] = APEValue(b"front.png\0" + PNG, BINARY)
    tag["Related"] = APEValue("http://example.com/x", EXTERNAL)
    tag["KaraokeProvider"] = APEValue("Studio", TEXT)
    tag.save(path)
    # Appended after the save: mutagen would put a new APEv2 tag behind an
    # existing trailer, while it reads one in front of it.
    with open(path, "ab") as f:
        f.write(b"TAG" + b"Trailer title".ljust(30, b"\0") + b"\0" * 94 + bytes([12]))


def read(path):
    out = {}
    for key, value in APEv2(path).items():
        kinds = {TEXT: "text", BINARY: "binary", EXTERNAL: "locator"}
        data = list(value.value) if value.kind == BINARY else value.value
        out[key] = [kinds[value.kind], data]
    print(json.dumps(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        read(sys.argv[2])
