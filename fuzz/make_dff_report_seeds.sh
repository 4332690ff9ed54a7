#!/usr/bin/env bash
# Writes the seeds of dff_report_fuzz: small DSDIFF files (DSD and DST, with
# DIIN, DSTI, COMT and ID3 chunks at the top level and inside PROP). Each seed
# begins with the fuzzer's mode byte 0: the file as it stands, read whole.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus/dff_report
/usr/bin/python3 - <<'PY'
import struct

def chunk(cid, payload, pad=0):
    out = cid + struct.pack(">Q", len(payload)) + payload
    return out + bytes([pad]) if len(payload) % 2 else out

def form(chunks):
    body = b"".join(chunks)
    return b"FRM8" + struct.pack(">Q", len(body) + 4) + b"DSD " + body

def prop(compression, extra=b""):
    name = b"DST Encoded" if compression == b"DST " else b"not compressed"
    inner = (chunk(b"FS  ", struct.pack(">I", 2822400)) +
             chunk(b"CHNL", struct.pack(">H", 2) + b"SLFTSRGT") +
             chunk(b"CMPR", compression + bytes([len(name)]) + name))
    return chunk(b"PROP", b"SND " + inner + extra)

def syncsafe(n):
    return bytes((n >> (7 * (3 - i))) & 0x7F for i in range(4))

def tag(title):
    body = b"\x03" + title
    area = b"TIT2" + syncsafe(len(body)) + b"\0\0" + body
    return b"ID3\x04\0\0" + syncsafe(len(area)) + area

def native(cid, text):
    return chunk(cid, struct.pack(">I", len(text)) + text)

fver = chunk(b"FVER", bytes([1, 5, 0, 0]))
dsd = chunk(b"DSD ", bytes(range(64)))
frames = [chunk(b"FRTE", struct.pack(">IH", 2, 75))]
for size in (5, 6):
    frames += [chunk(b"DSTF", b"\xa5" * size), chunk(b"DSTC", b"\1\2\3\4")]
dst = chunk(b"DST ", b"".join(frames))
diin = chunk(b"DIIN", native(b"DITI", b"Title") + native(b"DIAR", b"Artist"))
# The DSTF payloads of `dst` as it lies after FVER and a DST property chunk.
dst_at = 16 + len(fver) + len(prop(b"DST "))
first = dst_at + 12 + 18 + 12
dsti = chunk(b"DSTI", struct.pack(">QI", first, 5) + struct.pack(">QI", first + 6 + 16 + 12, 6))

seeds = {
    "dsd_plain": form([fver, prop(b"DSD "), dsd]),
    "dsd_diin_id3": form([fver, prop(b"DSD "), dsd, diin, chunk(b"ID3 ", tag(b"Song") + b"\0\0")]),
    "dsd_id3_in_prop": form([fver, prop(b"DSD ", chunk(b"ID3 ", tag(b"Prop"))), dsd]),
    "dsd_two_id3": form([fver, prop(b"DSD ", chunk(b"ID3 ", tag(b"A"))), dsd, chunk(b"id3 ", tag(b"B"))]),
    "dsd_comt_pad": form([fver, prop(b"DSD "), dsd, chunk(b"COMT", b"abc", 1)]),
    "dst_dsti": form([fver, prop(b"DST "), dst, dsti, diin]),
}
for name, data in seeds.items():
    with open(f"corpus/dff_report/{name}", "wb") as f:
        f.write(b"\0" + data)
PY
