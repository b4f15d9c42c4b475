# Files whose ID3v2 tag has company: ID3v1 and APEv2 at the end of MPEG and
# ADTS files, RIFF LIST/INFO in WAV, NAME/AUTH/"(c) "/ANNO chunks in AIFF,
# made by ffmpeg and mutagen (and by hand where a tool cannot write the bytes
# wanted), and an independent reading of every tag they hold.
#
#   secondary_tags.py make DIR NAME   makes fixture NAME as DIR/NAME.<ext> and
#                                     prints its path
#   secondary_tags.py dump FILE...    prints one JSON object per file, in
#                                     order, as a JSON array (see dump())
#
# The readers share no code with the tag library: mutagen reads the ID3v2
# frames, ffmpeg decodes the audio, and the walkers below read the ID3v1
# bytes field by field, the APEv2 items, the INFO items and the AIFF text
# chunks in stored order.
import os
import struct
import sys

import mutagen
from mutagen.apev2 import APEv2
from mutagen.id3 import COMM, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TYER

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_matrix  # noqa: E402

EXTENSIONS = {
    "mp3_agree": "mp3", "mp3_disagree": "mp3", "mp3_v1_only": "mp3", "mp3_ape_only": "mp3",
    "mp3_lossy_v1": "mp3", "mp3_v2_untitled": "mp3", "adts_v1_ape": "aac", "adts_v2_ape": "aac",
    "wav_info_only": "wav", "wav_v2_info": "wav", "wav_two_info": "wav",
    "aiff_text_only": "aiff", "aiff_v2_text": "aiff",
}

# A title whose ID3v1 copy can only be lossy: not Latin-1, and longer than
# the field's 30 bytes.
FULL_TITLE = "\u65e5\u672c\u8a9e\u306e\u30bf\u30a4\u30c8\u30eb and a long English tail"

# The report's field each stored item sets.
ID3_FIELDS = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TDRC": "year",
              "TYER": "year", "TRCK": "track", "TCON": "genre", "TCOP": "copyright"}
APE_FIELDS = {"title": "title", "artist": "artist", "album": "album", "year": "year",
              "track": "track", "genre": "genre", "comment": "comment",
              "copyright": "copyright"}
INFO_FIELDS = {"INAM": "title", "IART": "artist", "IPRD": "album", "ICRD": "year",
               "IPRT": "track", "ITRK": "track", "IGNR": "genre", "ICMT": "comment",
               "ICOP": "copyright"}
AIFF_FIELDS = {"NAME": "title", "AUTH": "artist", "(c) ": "copyright", "ANNO": "comment"}


def field(text, width):
    raw = text.encode("latin-1")
    assert len(raw) <= width
    return raw + b"\0" * (width - len(raw))


def id3v1(title, artist, album, year, comment, track, genre, pad=b"\0"):
    # ID3v1.1, each text field padded with `pad`: mutagen pads with NULs
    # only, and some writers pad with spaces, which must survive an edit of
    # another field.
    def f(text, width):
        raw = text.encode("latin-1")
        return raw + pad * (width - len(raw))
    return b"TAG" + f(title, 30) + f(artist, 30) + f(album, 30) + f(year, 4) + \
        f(comment, 28) + bytes([0, track, genre])


def ape_tag(items):
    # Header and footer, items in the given order with flags 0 (UTF-8 text).
    body = b""
    for key, value in items:
        v = value.encode()
        body += struct.pack("<II", len(v), 0) + key.encode() + b"\0" + v
    size = len(body) + 32

    def frame(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags) + bytes(8)
    return frame(0xA0000000) + body + frame(0x80000000)


def id3_tags(values, version):
    tags = ID3()
    frames = {"title": TIT2, "artist": TPE1, "album": TALB, "track": TRCK, "genre": TCON}
    for name, value in values.items():
        if name == "year":
            tags.add((TYER if version == 3 else TDRC)(encoding=1, text=value))
        elif name == "comment":
            tags.add(COMM(encoding=1, lang="eng", desc="", text=value))
        else:
            tags.add(frames[name](encoding=1, text=value))
    return tags


def append(path, data):
    with open(path, "ab") as out:
        out.write(data)


def append_info_list(path, items):
    # A LIST/INFO chunk of (id, value bytes) items at the end of a RIFF
    # file, each odd value followed by its pad byte, and the RIFF size made
    # to count it.
    body = b"INFO"
    for cid, value in items:
        body += cid.encode("latin-1") + struct.pack("<I", len(value)) + value
        body += b"\0" * (len(value) & 1)
    append(path, b"LIST" + struct.pack("<I", len(body)) + body)
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell() - 8
        f.seek(4)
        f.write(struct.pack("<I", size))


AGREE = {"title": "Same Title", "artist": "Same Artist", "album": "Same Album", "year": "2001",
         "track": "4", "genre": "Rock", "comment": "Same comment"}
AGREE_APE = [("Title", "Same Title"), ("Artist", "Same Artist"), ("Album", "Same Album"),
             ("Year", "2001"), ("Track", "4"), ("Genre", "Rock"), ("Comment", "Same comment")]
AGREE_V1 = id3v1("Same Title", "Same Artist", "Same Album", "2001", "Same comment", 4, 17)


def make(folder, name):
    path = os.path.join(folder, name + "." + EXTENSIONS[name])
    kind = EXTENSIONS[name]
    if kind == "mp3":
        edit_matrix.sine(path, "-c:a", "libmp3lame", "-id3v2_version", "0")
    elif kind == "aac":
        edit_matrix.sine(path, "-c:a", "aac", "-f", "adts")
    if name == "mp3_agree":
        id3_tags(AGREE, 3).save(path, v2_version=3)
        append(path, ape_tag(AGREE_APE) + AGREE_V1)
    elif name == "mp3_disagree":
        # Space-padded ID3v1 text and a genre byte that names no genre.
        id3_tags({"title": "V2 Title", "artist": "V2 Artist", "album": "V2 Album",
                  "track": "2", "comment": "V2 comment"}, 4).save(path)
        append(path, ape_tag([("Artist", "Ape Artist"), ("Title", "Ape Title"),
                              ("Album", "Ape Album"), ("Comment", "Ape comment"),
                              ("Track", "5")]) +
               id3v1("V1 Title", "V1 Artist", "V1 Album", "1990", "V1 comment", 6, 200,
                     pad=b" "))
    elif name == "mp3_v1_only":
        append(path, id3v1("Only V1 Title", "Only V1 Artist", "Only V1 Album", "1995",
                           "Only V1 comment", 8, 200, pad=b" "))
    elif name == "mp3_ape_only":
        append(path, ape_tag([("Album", "Ape Album"), ("Title", "Ape Title"),
                              ("Artist", "Ape Artist"), ("Track", "3"),
                              ("Comment", "Ape comment")]))
    elif name == "mp3_lossy_v1":
        # The ID3v1 title is what a Latin-1, 30-byte field keeps of the APEv2
        # one; the APEv2 tag has no album, the ID3v1 tag has one.
        lossy = FULL_TITLE.encode("latin-1", "replace")[:30].decode("latin-1")
        append(path, ape_tag([("Title", FULL_TITLE), ("Artist", "Ape Artist")]) +
               id3v1(lossy, "Ape Artist", "V1 Album", "", "", 1, 12))
    elif name == "mp3_v2_untitled":
        id3_tags({"artist": "V2 Artist", "album": "V2 Album"}, 4).save(path)
        append(path, id3v1("V1 Title", "V2 Artist", "V2 Album", "", "", 1, 12))
    elif name == "adts_v1_ape":
        append(path, ape_tag(AGREE_APE) + AGREE_V1)
    elif name == "adts_v2_ape":
        id3_tags({"title": "V2 Title", "artist": "V2 Artist", "album": "V2 Album"}, 4).save(path)
        append(path, ape_tag([("Title", "Ape Title"), ("Artist", "Ape Artist"),
                              ("Track", "9")]))
    elif name == "wav_two_info":
        # ffmpeg's list (IART, INAM, IPRD) before the audio, a second list
        # behind it whose last item is the comment, and mutagen's ID3 chunk
        # last, which shows the second list's genre and comment too; the
        # first list holds neither, and the ID3 tag holds no album.
        edit_matrix.sine(path, "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                         "-metadata", "title=Info Title", "-metadata", "artist=Info Artist",
                         "-metadata", "album=Info Album")
        append_info_list(path, [("IGNR", b"Second Genre\0"), ("ICMT", b"Second comment\0")])
        f = mutagen.File(path)
        f.add_tags()
        for frame in id3_tags({"title": "Id3 Title", "artist": "Id3 Artist",
                               "genre": "Second Genre", "comment": "Second comment"},
                              4).values():
            f.tags.add(frame)
        f.save()
    elif kind == "wav":
        edit_matrix.sine(path, "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                         "-metadata", "title=Info Title", "-metadata", "artist=Info Artist",
                         "-metadata", "album=Info Album", "-metadata", "comment=Info comment",
                         "-metadata", "track=7/9")
        if name == "wav_v2_info":
            f = mutagen.File(path)
            f.add_tags()
            for frame in id3_tags({"title": "Id3 Title", "artist": "Id3 Artist",
                                   "genre": "Jazz"}, 4).values():
                f.tags.add(frame)
            f.save()
    elif kind == "aiff":
        # ffmpeg's AIFF muxer writes AUTH from "author", not "artist".
        edit_matrix.sine(path, "-c:a", "pcm_s16be", "-write_id3v2", "0",
                         "-metadata", "title=Aiff Title", "-metadata", "author=Aiff Author",
                         "-metadata", "copyright=2020 Owner", "-metadata", "comment=Aiff note")
        if name == "aiff_v2_text":
            f = mutagen.File(path)
            f.add_tags()
            for frame in id3_tags({"title": "Id3 Title", "album": "Id3 Album"}, 4).values():
                f.tags.add(frame)
            f.save()
    print(path)


def item(fieldname, key, raw, text):
    # [field, key, stored bytes (as Latin-1 text), value as text]
    return [fieldname, key, raw.decode("latin-1"), text]


def id3v1_items(tag):
    # Text ends at the first NUL; trailing spaces are padding too.
    def text(raw):
        return raw.split(b"\0", 1)[0].decode("latin-1").rstrip(" ")
    out = [item(name, key, tag[a:b], text(tag[a:b])) for name, key, a, b in
           (("title", "Title", 3, 33), ("artist", "Artist", 33, 63),
            ("album", "Album", 63, 93), ("year", "Year", 93, 97))]
    if tag[125] == 0:
        out.append(item("comment", "Comment", tag[97:125], text(tag[97:125])))
        out.append(item("track", "Track", tag[126:127], str(tag[126]) if tag[126] else ""))
    else:
        out.append(item("comment", "Comment", tag[97:127], text(tag[97:127])))
    out.append(item("genre", "Genre", tag[127:128], "" if tag[127] == 255 else str(tag[127])))
    return out


def ape_items(data, end, problems):
    # The tag whose footer ends at `end`: (start, items).
    version, size, count, flags = struct.unpack("<IIII", data[end - 24:end - 8])
    start = end - size - (32 if flags & 0x80000000 else 0)
    pos = end - size
    items = []
    for _ in range(count):
        length, item_flags = struct.unpack("<II", data[pos:pos + 8])
        stop = data.index(b"\0", pos + 8)
        key = data[pos + 8:stop].decode("ascii")
        value = data[stop + 1:stop + 1 + length]
        items.append(item(APE_FIELDS.get(key.lower(), ""), "%s/%x" % (key, item_flags), value,
                          value.decode("utf-8", "replace")))
        pos = stop + 1 + length
    if pos != end - 32:
        problems.append("APEv2 items end at %d, the footer starts at %d" % (pos, end - 32))
    if data.count(b"APETAGEX", start, end) != (2 if flags & 0x80000000 else 1):
        problems.append("APEv2 header and footer do not match")
    return start, items


def tail_tags(data, problems):
    # The tags closing an MPEG or ADTS file, in file order, and where they
    # start.
    tags = []
    end = len(data)
    if end >= 128 and data[end - 128:end - 125] == b"TAG":
        tags.append({"kind": "id3v1", "items": id3v1_items(data[end - 128:])})
        end -= 128
    if data[end - 32:end - 24] == b"APETAGEX":
        end, items = ape_items(data, end, problems)
        tags.insert(0, {"kind": "ape", "items": items})
    if data.find(b"APETAGEX", max(0, end - 4096), end) >= 0:
        problems.append("an APEv2 tag not where the file's tags close it")
    return tags, end


def chunk_tags(data, kind):
    # The INFO lists and AIFF text chunks in file order, and the top-level
    # chunk ids.
    tags = []
    ids = []
    text = None
    for cid, raw in edit_matrix.riff_chunks(data, kind == "wav", 12):
        ids.append(cid)
        size = struct.unpack("<I" if kind == "wav" else ">I", raw[4:8])[0]
        body = raw[8:8 + size]
        if kind == "wav" and cid == "LIST" and body[:4] == b"INFO":
            items = []
            pos = 4
            while pos + 8 <= len(body):
                sub = body[pos:pos + 4].decode("latin-1")
                n = struct.unpack("<I", body[pos + 4:pos + 8])[0]
                value = body[pos + 8:pos + 8 + n]
                items.append(item(INFO_FIELDS.get(sub, ""), sub, value,
                                  value.split(b"\0", 1)[0].decode("utf-8", "replace")))
                pos += 8 + n + (n & 1)
            tags.append({"kind": "info", "items": items})
        elif kind == "aiff" and cid in AIFF_FIELDS:
            if text is None:
                text = {"kind": "aiff", "items": []}
                tags.append(text)
            text["items"].append(item(AIFF_FIELDS[cid], cid, body,
                                      body.split(b"\0", 1)[0].decode("latin-1")))
    return tags, ids


def id3v2(path, kind, problems):
    try:
        if kind in ("mp3", "aac"):
            tags = ID3(path, load_v1=False)
        else:
            tags = mutagen.File(path).tags
    except mutagen.id3.ID3NoHeaderError:
        return None
    except Exception as e:  # a file mutagen cannot read is a finding
        problems.append("mutagen: %r" % e)
        return None
    if tags is None:
        return None
    fields = {}
    frames = []
    for frame in tags.values():
        name = ID3_FIELDS.get(frame.FrameID, "")
        if frame.FrameID == "COMM" and frame.desc == "":
            name = "comment"
        if name:
            fields[name] = "/".join(str(t) for t in frame.text)
        frames.append([name, frame.HashKey, edit_matrix.id3_value(frame)])
    return {"version": tags.version[1], "fields": fields, "frames": sorted(frames)}


def frames(data):
    # An MPEG or ADTS file without the tags before and after its frames.
    start = 0
    if data[:3] == b"ID3":
        s = data[6:10]
        start = 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]) + \
            (10 if data[5] & 0x10 else 0)
    _, end = tail_tags(data, [])
    return data[start:end]


def dump(path):
    data = open(path, "rb").read()
    kind = os.path.splitext(path)[1][1:]
    out = {"file": os.path.basename(path), "problems": []}
    out["id3v2"] = id3v2(path, kind, out["problems"])
    if kind in ("mp3", "aac"):
        out["tags"], _ = tail_tags(data, out["problems"])
        out["chunks"] = []
    else:
        out["tags"], out["chunks"] = chunk_tags(data, kind)
    payload, kept, _ = edit_matrix.container_parts(path, data, kind)
    out["payload"], out["kept"] = payload, kept
    decoded = path
    if kind in ("mp3", "aac"):
        # The frames alone: ffmpeg trims an MPEG file's decoder delay only
        # when no APEv2 tag follows the frames, so a tag removed would look
        # like changed audio.
        decoded = path + ".frames." + kind
        with open(decoded, "wb") as f:
            f.write(frames(data))
    rc, md5, err = edit_matrix.tool("ffmpeg", "-v", "error", "-i", decoded, "-map", "0:a",
                                    "-f", "md5", "-")
    if decoded != path:
        os.remove(decoded)
    if rc != 0 or err.strip():
        out["problems"].append("ffmpeg: %d %s" % (rc, err.strip()))
    out["audio_md5"] = md5.strip()
    return out


if __name__ == "__main__":
    edit_matrix.command_line(make, dump, __doc__)
