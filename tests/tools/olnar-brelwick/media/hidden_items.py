# Files that store items a report does not show, made by independent tools
# and, where no tool writes such a file, reshaped here byte by byte.
#
#   hidden_items.py make DIR       makes the files in DIR and prints one line
#                                  per file: NAME PATH
#   hidden_items.py count FILE     prints {"covr": N, "icons": N, "ape": [[key,
#                                  value], ...]} as read here and by mutagen
#
#   mp4_fragmented     ffmpeg -movflags frag_keyframe+empty_moov, with a title
#   mp4_two_covr       an item list with two covr atoms (mutagen wrote one)
#   flac_two_icons     two PICTURE blocks of type 1 (file icon), by mutagen
#   wv_ape_twice       WavPack whose APEv2 tag holds Artist and ARTIST
#   mp3_ape_twice      MPEG with an ID3v2 tag and such an APEv2 tag
import json
import os
import struct
import subprocess
import sys

from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, TIT2
from mutagen.mp4 import MP4, MP4Cover

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_matrix  # noqa: E402

CONTAINERS = {b"moov", b"udta", b"meta", b"ilst"}


def boxes(data, start, end):
    """(type, start, header size, end) of each box in [start, end)."""
    out = []
    p = start
    while p + 8 <= end:
        size, kind = struct.unpack(">I4s", data[p:p + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[p + 8:p + 16])[0]
            header = 16
        elif size == 0:
            size = end - p
        out.append((kind, p, header, p + size))
        p += size
    return out


def ilst_path(data):
    """The boxes from moov down to ilst."""
    level, start, end, path = [b"moov", b"udta", b"meta", b"ilst"], 0, len(data), []
    for want in level:
        found = [b for b in boxes(data, start, end) if b[0] == want]
        if not found:
            raise SystemExit("no " + want.decode())
        kind, at, header, stop = found[0]
        path.append(found[0])
        start, end = at + header + (4 if kind == b"meta" else 0), stop
    return path


def duplicate_covr(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    chain = ilst_path(data)
    moov = chain[0]
    if moov[3] != len(data):
        raise SystemExit("moov is not last: offsets would move")
    ilst = chain[-1]
    covr = [b for b in boxes(data, ilst[1] + ilst[2], ilst[3]) if b[0] == b"covr"][0]
    copy = bytes(data[covr[1]:covr[3]])
    data[ilst[3]:ilst[3]] = copy
    for kind, at, header, stop in chain:
        if header != 8:
            raise SystemExit("64-bit box size")
        struct.pack_into(">I", data, at, stop - at + len(copy))
    with open(path, "wb") as f:
        f.write(data)


def ape_tag(items):
    body = b""
    for key, value in items:
        body += struct.pack("<II", len(value), 0) + key + b"\0" + value
    size = len(body) + 32

    def frame(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags) + bytes(8)

    return frame(0xA0000000) + body + frame(0x80000000)


TWICE = [(b"Artist", b"Hidden Artist"), (b"Title", b"Ape Title"), (b"ARTIST", b"Shown Artist"),
         (b"Custom Note", b"stays")]


def make(folder):
    made = []
    wav = os.path.join(folder, "src.wav")
    edit_matrix.sine(wav, "-c:a", "pcm_s16le", "-ac", "2")

    frag = os.path.join(folder, "fragmented.m4a")
    edit_matrix.sine(frag, "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-metadata",
                     "title=Fragment Title", "-metadata", "artist=Fragment Artist")
    made.append(("mp4_fragmented", frag))

    covr = os.path.join(folder, "two_covr.m4a")
    edit_matrix.sine(covr, "-c:a", "aac", "-metadata", "title=Covr Title")
    f = MP4(covr)
    f["covr"] = [MP4Cover(edit_matrix.PNG, imageformat=MP4Cover.FORMAT_PNG)]
    f.save()
    duplicate_covr(covr)
    made.append(("mp4_two_covr", covr))

    flac = os.path.join(folder, "two_icons.flac")
    edit_matrix.sine(flac, "-c:a", "flac")
    f = FLAC(flac)
    f["TITLE"] = "Icon Title"
    for desc in ("first icon", "second icon"):
        p = edit_matrix.picture(desc)
        p.type = 1
        f.add_picture(p)
    f.save()
    made.append(("flac_two_icons", flac))

    wv = os.path.join(folder, "twice.wv")
    subprocess.run(["wavpack", "-q", "-y", wav, "-o", wv], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(wv, "ab") as out:
        out.write(ape_tag(TWICE))
    made.append(("wv_ape_twice", wv))

    mp3 = os.path.join(folder, "twice.mp3")
    edit_matrix.sine(mp3, "-c:a", "libmp3lame", "-id3v2_version", "0")
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Id3 Title"))
    tags.save(mp3)
    with open(mp3, "ab") as out:
        out.write(ape_tag(TWICE))
    made.append(("mp3_ape_twice", mp3))
    return made


def count(path):
    with open(path, "rb") as f:
        data = f.read()
    out = {"covr": 0, "icons": 0, "ape": []}
    if path.endswith(".m4a"):
        ilst = ilst_path(data)[-1]
        out["covr"] = sum(1 for b in boxes(data, ilst[1] + ilst[2], ilst[3]) if b[0] == b"covr")
    if path.endswith(".flac"):
        out["icons"] = sum(1 for p in FLAC(path).pictures if p.type == 1)
    at = data.rfind(b"APETAGEX")
    if at >= 0 and path.endswith((".wv", ".mp3")):
        version, size, n, flags = struct.unpack("<IIII", data[at + 8:at + 24])
        p = at + 32 - size
        for _ in range(n):
            length, _flags = struct.unpack("<II", data[p:p + 8])
            end = data.index(b"\0", p + 8)
            key = data[p + 8:end].decode()
            out["ape"].append([key, data[end + 1:end + 1 + length].decode()])
            p = end + 1 + length
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        for name, path in make(sys.argv[2]):
            print(name, path)
    elif len(sys.argv) == 3 and sys.argv[1] == "count":
        print(json.dumps(count(sys.argv[2])))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
