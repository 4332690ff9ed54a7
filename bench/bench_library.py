"""What the index benchmark scripts share: where the build and the generated
data live, and libraries generated once per size (kept in build/bench-data)."""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "build", "bench-data")
INDEXER = os.path.join(ROOT, "build", "release", "bin", "kesu-indexer")


def made_once(path, make):
    """`path`, made by `make(path)` unless an earlier run finished making it."""
    marker = path + ".complete"
    if not os.path.exists(marker):
        shutil.rmtree(path, ignore_errors=True)
        make(path)
        open(marker, "w").close()
    return path


def library(n, adapter_share=0, adapter_as_mp3=False):
    """A generated library of `n` tracks, `adapter_share` percent of them in
    the media adapter's formats (m4a, FLAC, Ogg, WAV), or with
    `adapter_as_mp3` those tracks as MP3 files of the same names and tags."""
    name = f"library-{n}" + (f"-adapter{adapter_share}" if adapter_share else "")
    extra = ["--adapter-share", str(adapter_share)] if adapter_share else []
    if adapter_as_mp3:
        name += "-as-mp3"
        extra.append("--adapter-as-mp3")
    return made_once(os.path.join(DATA, name), lambda path: subprocess.run(
        [sys.executable, os.path.join(ROOT, "bench", "gen_library.py"), path, "--tracks", str(n)]
        + extra, check=True))
