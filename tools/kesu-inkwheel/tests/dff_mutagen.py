"""mutagen as the independent DSDIFF tagger and reader of dff_mutagen_test.

Reads one JSON request on standard input and answers with one JSON value:

  tag       {"path", "version", "frames", "txxx"}: tags the DSDIFF file in place
            (mutagen appends or rewrites its top-level "ID3 " chunk); answers {}.
  tag_bytes {"version", "frames", "txxx"}: the bytes of a standalone tag as
            mutagen writes it, as a list of numbers.
  read      {"path"}: what mutagen reads from the DSDIFF file: its tag (or null),
            its top-level chunks and its stream information.
  read_tag  {"bytes"}: what mutagen reads from a standalone tag.

"frames" maps text frame ids to lists of values, "txxx" descriptions to lists.
"""

import io
import json
import os
import sys
import tempfile

import mutagen.dsdiff
from mutagen.id3 import ID3, TXXX, Frames


def build_tag(request, tag):
    for frame_id, values in request.get("frames", {}).items():
        tag.add(Frames[frame_id](encoding=3, text=values))
    for desc, values in request.get("txxx", {}).items():
        tag.add(TXXX(encoding=3, desc=desc, text=values))


def describe_tag(tag):
    if tag is None:
        return None
    frames = {}
    txxx = {}
    for frame in tag.values():
        if frame.FrameID == "TXXX":
            txxx[frame.desc] = [str(t) for t in frame.text]
        elif frame.FrameID.startswith("T"):
            frames[frame.FrameID] = [str(t) for t in frame.text]
    return {"version": tag.version[1], "frames": frames, "txxx": txxx}


def main():
    mode = sys.argv[1]
    request = json.load(sys.stdin)
    if mode == "tag":
        audio = mutagen.dsdiff.DSDIFF(request["path"])
        if audio.tags is None:
            audio.add_tags()
        build_tag(request, audio.tags)
        audio.save(v2_version=request["version"])
        answer = {}
    elif mode == "tag_bytes":
        tag = ID3()
        build_tag(request, tag)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "tag.id3")
            tag.save(path, v2_version=request["version"], padding=lambda info: 0)
            with open(path, "rb") as f:
                answer = list(f.read())
    elif mode == "read":
        audio = mutagen.dsdiff.DSDIFF(request["path"])
        with open(request["path"], "rb") as f:
            root = mutagen.dsdiff.DSDIFFFile(f).root
            chunks = [[c.id, c.data_size] for c in root.subchunks()]
        info = audio.info
        answer = {
            "tag": describe_tag(audio.tags),
            "chunks": chunks,
            "channels": info.channels,
            "sampleRate": info.sample_rate,
            "compression": info.compression,
            "length": info.length,
        }
    elif mode == "read_tag":
        answer = describe_tag(ID3(io.BytesIO(bytes(request["bytes"]))))
    else:
        raise SystemExit("unknown mode " + mode)
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
