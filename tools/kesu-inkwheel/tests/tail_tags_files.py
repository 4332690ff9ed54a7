#!/usr/bin/python3
"""Writes MPEG, AAC, Ogg and QuickTime files whose tags the package reads
beside or instead of a plain leading ID3v2 tag, each with independent tools
(sox, ffmpeg, mutagen, eyeD3, exiftool, vorbis-tools, flac), and prints what
mutagen (ffprobe where mutagen reads nothing) reads from each as the report's
"fields", or the refusal the package must give.

Usage: tail_tags_files.py OUT_DIR   (prints one JSON object to stdout)
"""
import json
import os
import subprocess
import shutil
import sys

from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, ID3FileType, TCON, TIT2, TPE1
import mutagen.id3 as id3
from mutagen.oggvorbis import OggVorbis

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from fixture_tools import encode_mp3, plain_mp3, run, tone  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def first(tags, key):
    value = tags.get(key)
    return str(value[0]) if value else ""


def id3_fields(path):
    tags = ID3FileType(path).tags  # an ID3v1 trailer alone reads as ID3 frames too
    out = {"title": first(tags, "TIT2"), "artist": first(tags, "TPE1"),
           "album": first(tags, "TALB"), "year": first(tags, "TDRC"),
           "track": first(tags, "TRCK")}
    out["genre"] = tags["TCON"].genres[0] if "TCON" in tags else ""
    comments = [c for c in tags.getall("COMM") if not c.desc]
    out["comment"] = str(comments[0].text[0]) if comments else ""
    return out


def ape_fields(path):
    with open(path, "rb") as f:
        f.seek(-128, 2)
        trailer = f.read(3) == b"TAG"
    tags = APEv2(path)
    assert not trailer or "V1 Title" in ID3FileType(path).tags["TIT2"].text
    get = lambda key: str(tags[key]).split("\0")[0] if key in tags else ""
    return {"title": get("Title"), "artist": get("Artist"), "album": get("Album"),
            "year": get("Year"), "track": get("Track"), "genre": get("Genre")}


def ffprobe_tags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name:"
                          "format_tags", "-of", "json", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["format"]


def main(out):
    cases = {}
    wav = os.path.join(out, "tone.wav")
    tone(wav, 44100, "0.3")

    # One encode of each; every case tags its own copy.
    plain = os.path.join(out, "plain.mp3")
    plain_mp3(wav, plain)
    plain_aac = os.path.join(out, "plain.aac")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "64k", "-f", "adts",
        plain_aac)

    def mp3(name):
        return shutil.copy(plain, os.path.join(out, name))

    def aac(name):
        return shutil.copy(plain_aac, os.path.join(out, name))

    # ffmpeg's own ID3v1 writer; its ID3v2 tag (ffmpeg writes none without
    # one) is removed by mutagen.
    path = os.path.join(out, "v1_ffmpeg.mp3")
    encode_mp3(wav, path, "-write_id3v1", "1", "-metadata", "title=Trailer Song",
               "-metadata", "artist=Trailer Singer", "-metadata", "album=Trailer Album",
               "-metadata", "date=1987", "-metadata", "track=5", "-metadata", "genre=Pop")
    id3.delete(path, delete_v1=False, delete_v2=True)
    cases["v1_ffmpeg.mp3"] = {"fields": id3_fields(path)}

    # eyeD3's ID3v1.1 writer alone (its ID3v2 copy removed by mutagen).
    path = mp3("v1_eyed3.mp3")
    run("eyeD3", "-Q", "--to-v1.1", "-t", "Eye Title", "-a", "Eye Artist", "-A", "Eye Album",
        "-n", "9", "-G", "Dance", "-Y", "2001", path)
    id3.delete(path, delete_v1=False, delete_v2=True)
    cases["v1_eyed3.mp3"] = {"fields": id3_fields(path)}

    # mutagen's APEv2 writer alone, before an ID3v1 trailer (mutagen puts it
    # there), and between a leading ID3v2.4 tag and the trailer.
    path = mp3("ape_only.mp3")
    ape = APEv2()
    ape.update({"Title": "Ape Title", "Artist": "Ape Artist", "Album": "Ape Album",
                "Year": "1995", "Track": "3/12", "Genre": "Karaoke"})
    ape.save(path)
    cases["ape_only.mp3"] = {"fields": ape_fields(path)}

    # mutagen's APEv2 writer drops a trailer it finds, so the trailer
    # (mutagen's ID3v1 writer) comes second.
    path = shutil.copy(path, os.path.join(out, "ape_v1.mp3"))
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["V1 Title"]))
    tags.save(path, v1=2)
    id3.delete(path, delete_v1=False, delete_v2=True)
    cases["ape_v1.mp3"] = {"fields": ape_fields(path)}

    path = shutil.copy(path, os.path.join(out, "all_three.mp3"))
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["V2 Title"]))
    tags.add(TPE1(encoding=3, text=["V2 Artist"]))
    tags.add(id3.TRCK(encoding=3, text=["4"]))
    tags.save(path, v1=1)  # keeps the trailer as it is
    cases["all_three.mp3"] = {"fields": id3_fields(path)}

    # ADTS AAC with an ID3v1 trailer (mutagen's writer), then with an APEv2 tag.
    path = aac("v1.aac")
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["Aac Title"]))
    tags.add(TPE1(encoding=3, text=["Aac Artist"]))
    tags.add(TCON(encoding=3, text=["(17)"]))
    tags.save(path, v1=2)
    id3.delete(path, delete_v1=False, delete_v2=True)
    cases["v1.aac"] = {"fields": id3_fields(path)}
    path = aac("ape.aac")
    ape.save(path)
    cases["ape.aac"] = {"fields": ape_fields(path)}

    # TCON genre references as mutagen writes the texts.
    for name, text in [("tcon_bare", "13"), ("tcon_paren", "(13)"),
                       ("tcon_refined", "(3)Dance"), ("tcon_two", "(13)(17)"),
                       ("tcon_remix", "(RX)"), ("tcon_cover", "(CR)"), ("tcon_escape", "((Foo)")]:
        path = mp3(name + ".mp3")
        tags = ID3()
        tags.add(TCON(encoding=3, text=[text]))
        tags.save(path, v2_version=3)
        cases[name + ".mp3"] = {"fields": {"genre": ID3(path)["TCON"].genres[0]},
                                "multiple": {"genre": ID3(path)["TCON"].genres}}

    # mutagen's older and flagged tags (the legacy fixtures: ID3v2.2, whole-tag
    # unsynchronisation, extended header with CRC, a v2.4 footer) before
    # ffmpeg's audio: read, read-only. A v2.4 tag whose frames are each
    # unsynchronised is an ordinary one: read, writable.
    for name in ["v22", "v22_unsync", "v23_crc", "v23_unsync", "v24_footer", "v24_frame_unsync"]:
        path = mp3(name + ".mp3")
        with open(path, "rb") as f:
            audio = f.read()
        with open(os.path.join(HERE, "fixtures", "legacy_" + name + ".id3"), "rb") as f:
            tag = f.read()
        with open(path, "wb") as f:
            f.write(tag + audio)
        cases[name + ".mp3"] = {"fields": id3_fields(path)}
        if name != "v24_frame_unsync":
            cases[name + ".mp3"]["readOnly"] = True

    # Vorbis numbers: "3/12" beside TRACKTOTAL (vorbis-tools).
    path = os.path.join(out, "numbers.ogg")
    run("oggenc", "-Q", "-o", path, wav)
    run("vorbiscomment", "-w", "-t", "TRACKNUMBER=3/12", "-t", "TRACKTOTAL=12",
        "-t", "DISCNUMBER=1", "-t", "DISCTOTAL=2", path)
    tags = OggVorbis(path)
    cases["numbers.ogg"] = {"fields": {"track": tags["tracknumber"][0],
                                       "disc": tags["discnumber"][0] + "/" +
                                       tags["disctotal"][0]}}

    # Ogg FLAC (flac's own writer): a stream that is not ours.
    path = os.path.join(out, "flac.oga")
    run("flac", "-s", "-f", "--ogg", "-o", path, wav)
    cases["flac.oga"] = {"error": "Unrecognised audio file type",
                         "ffprobe": ffprobe_tags(path)["format_name"]}

    # exiftool's QuickTime keys in a QuickTime-style meta (no version), over
    # an ffmpeg QuickTime file.
    path = os.path.join(out, "quicktime.mov")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-f", "mov", path)
    run("exiftool", "-q", "-overwrite_original", "-Keys:Title=Keys Title", path)
    cases["quicktime.mov"] = {"fields": {}, "ffprobe": ffprobe_tags(path).get("tags", {})}

    print(json.dumps(cases, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
