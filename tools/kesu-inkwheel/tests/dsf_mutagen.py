"""mutagen as the independent DSF tagger and reader of dsf_mutagen_test.

  tag  {"path", "version", "frames"}: tags the DSF file with text frames; answers {}.
  read {"path"}: the text frames mutagen reads ({id: [values]}) and the stream info.
"""

import json
import sys

import mutagen.dsf
from mutagen.id3 import Frames


def main():
    mode = sys.argv[1]
    request = json.load(sys.stdin)
    if mode == "tag":
        audio = mutagen.dsf.DSF(request["path"])
        if audio.tags is None:
            audio.add_tags()
        for frame_id, values in request["frames"].items():
            audio.tags.add(Frames[frame_id](encoding=3, text=values))
        audio.save(v2_version=request["version"])
        json.dump({}, sys.stdout)
    else:
        audio = mutagen.dsf.DSF(request["path"])
        frames = {}
        for frame in (audio.tags.values() if audio.tags is not None else []):
            if frame.FrameID.startswith("T") and frame.FrameID != "TXXX":
                frames[frame.FrameID] = [str(t) for t in frame.text]
        json.dump({"frames": frames, "channels": audio.info.channels,
                   "sample_rate": audio.info.sample_rate}, sys.stdout)


main()
