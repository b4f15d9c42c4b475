# Generic edits over tag layouts drawn at random: real files made by ffmpeg
# (once per run, then copied), tags added by mutagen and, where a tool cannot
# write the bytes wanted, by hand; each file edited by brelwick-run with
# documents drawn from its own report, and read back with mutagen, ffmpeg's
# decoder and the walkers of secondary_tags.py and edit_matrix.py.
#
#   edit_layouts.py --run BRELWICK_RUN [--seed S] [--layouts N] [--first I]
#                   [--layout I] [--jobs J]
#
# Layout I of seed S is drawn from random.Random("S:I") alone, and so are its
# documents (given the same report), so `--seed S --layout I` replays one
# layout exactly; each failure prints that command line. The defaults come
# from OLNAR_LAYOUT_SEED (1) and OLNAR_LAYOUTS (20). A longer run:
#
#   edit_layouts.py --run build/test/tools/olnar-brelwick/run/brelwick-run \
#       --seed 7 --layouts 300 --jobs 4
#
# What every edit must keep (each failure names the item it breaks):
#   echo      a document of the values the report shows (with or without its
#             artwork, {} or any part of it) leaves the file byte-identical
#   named     an edit answered ok shows each field it names as given
#   whole     an edit refused leaves every byte of the file
#   only      fields not named, or named with the shown value, keep their
#             stored bytes in every tag, item by item and in stored order; a
#             changed field changes in place in each secondary tag holding it
#             (goes when cleared) and is never added to one that lacked it;
#             the audio is unchanged
#   answer    the answer is what a fresh inspection of the written file shows
import base64
import concurrent.futures
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback

# Exit status 77 tells CTest the test was skipped: a tool it needs is absent.
SKIPPED = 77
try:
    import mutagen
except ImportError:
    print("SKIP: mutagen is missing")
    sys.exit(SKIPPED)
from mutagen.apev2 import APEv2
from mutagen.id3 import APIC, COMM, ID3, TALB, TCON, TCOP, TDRC, TIT2, TPE1, TPOS, TRCK, TXXX, \
    TYER

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_matrix  # noqa: E402
import secondary_tags  # noqa: E402

CONTAINERS = ["mp3", "aac", "wav", "aiff", "flac", "ogg", "opus"]
ID3V2_HOSTS = ("mp3", "aac", "wav", "aiff")
VORBIS_HOSTS = ("flac", "ogg", "opus")

# The fields the layouts store and the documents change. Secondary tags
# hold only these (the walkers know their names); disc lives in the primary
# tag alone.
FIELDS = ["title", "artist", "album", "year", "track", "genre", "comment", "copyright"]
PRIMARY_ONLY = ["disc", "composer"]

ID3V1_WIDTHS = {"title": 30, "artist": 30, "album": 30, "year": 4}
ID3V1_KNOWN_GENRES = mutagen.id3.TCON.GENRES  # bytes 0-191; 192-254 name none
APE_KEYS = {"title": ["Title", "TITLE"], "artist": ["Artist", "ARTIST"], "album": ["Album"],
            "year": ["Year", "YEAR"], "track": ["Track"], "genre": ["Genre"],
            "comment": ["Comment", "COMMENT"], "copyright": ["Copyright"]}
INFO_KEYS = {"title": ["INAM"], "artist": ["IART"], "album": ["IPRD"], "year": ["ICRD"],
             "track": ["IPRT", "ITRK"], "genre": ["IGNR"], "comment": ["ICMT"],
             "copyright": ["ICOP"]}
AIFF_KEYS = {"title": "NAME", "artist": "AUTH", "copyright": "(c) ", "comment": "ANNO"}
VORBIS_KEYS = {"title": "TITLE", "artist": "ARTIST", "album": "ALBUM", "year": "DATE",
               "genre": "GENRE", "comment": "COMMENT", "copyright": "COPYRIGHT",
               "disc": "DISCNUMBER", "composer": "COMPOSER"}
# Vorbis comment names by the field they set, for the item walk.
VORBIS_FIELDS = {"title": "title", "artist": "artist", "album": "album", "date": "year",
                 "year": "year", "tracknumber": "track", "tracktotal": "track",
                 "totaltracks": "track", "discnumber": "disc", "disctotal": "disc",
                 "totaldiscs": "disc", "genre": "genre", "comment": "comment",
                 "copyright": "copyright", "composer": "composer"}
# ID3v2 frames by the field they set (TXXX:comment, as ffmpeg writes a
# comment, sets none).
ID3V2_FIELDS = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TDRC": "year",
                "TYER": "year", "TRCK": "track", "TPOS": "disc", "TCON": "genre",
                "COMM::eng": "comment", "COMM::XXX": "comment", "TCOP": "copyright",
                "TCOM": "composer"}


def sized(n, stem):
    # A Latin-1 text of exactly n bytes.
    return (stem + " " + "abcdefghijklmnopqrstuvwxyz0123456789" * 2)[:n]


# Values at and around the ID3v1 widths (28, 29, 30, 31 bytes), Latin-1
# beyond ASCII, and text ID3v1 cannot hold at all.
WIDE = ["\u65e5\u672c\u8a9e\u306e\u30bf\u30a4\u30c8\u30eb",
        "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03c4\u03c1\u03b1\u03b3\u03bf"
        "\u03cd\u03b4\u03b9\u03b1 \u03ba\u03b1\u03b9 \u03bc\u03bf\u03c5\u03c3\u03b9\u03ba\u03ae"]
LATIN = ["Caf\u00e9 \u00dcber Stra\u00dfe", "Se\u00f1or \u00c5ngstr\u00f6m"]


def text_values(stem):
    return [stem + " One", stem + " Two", sized(28, stem), sized(29, stem), sized(30, stem),
            sized(31, stem)] + LATIN + WIDE


VALUES = {
    "title": text_values("Title"), "artist": text_values("Artist"),
    "album": text_values("Album"), "comment": text_values("Comment"),
    "copyright": ["2020 Owner", "(C) Someone Else", sized(31, "Copyright")] + LATIN,
    "year": ["1999", "2004", "1987"],
    "track": ["3", "4/10", "12", "7/9"],
    "disc": ["1", "2/3"],
    # Names only: a genre of digits reads back as the genre it numbers.
    "genre": ["Rock", "Jazz", "Synthpop", "Chiptune Wave"],
    "composer": ["Composer One", "\u00c9mile Composer"],
}


def latin1_copy(value, width):
    # What a Latin-1 field of `width` bytes can keep of a value.
    return value.encode("latin-1", "replace")[:width]


# ---------------------------------------------------------------- layouts


def draw_values(rng):
    # The layout's own values: each tag holds a field with one of these,
    # with another (a disagreement), or not at all.
    return {f: rng.choice(VALUES[f]) for f in FIELDS}


def pick(rng, base, field, latin=False):
    r = rng.random()
    if r < 0.35:
        return None
    value = base[field] if r < 0.8 else rng.choice(VALUES[field])
    if latin:
        value = value.encode("latin-1", "replace").decode("latin-1")
    return value


def draw_id3v1(rng, base):
    version = rng.choice(["1.0", "1.1"])
    values = {}
    for f in ("title", "artist", "album", "year", "comment"):
        v = pick(rng, base, f)
        width = 30 if f == "comment" and version == "1.0" else \
            28 if f == "comment" else ID3V1_WIDTHS[f]
        values[f] = latin1_copy(v, width).decode("latin-1") if v else ""
    track = pick(rng, base, "track")
    values["track"] = int(track.split("/")[0]) if track and version == "1.1" else 0
    genre_kind = rng.choice(["known", "known", "none", "unnamed"])
    name = base["genre"] if base["genre"] in ID3V1_KNOWN_GENRES else "Rock"
    values["genre"] = {"known": ID3V1_KNOWN_GENRES.index(name), "none": 255,
                       "unnamed": rng.randint(192, 254)}[genre_kind]
    return {"kind": "id3v1", "version": version, "pad": rng.choice(["nul", "space"]),
            "values": values}


def keyed_items(rng, base, names, unnamed):
    # [key, value] items in random order, under one of each field's key
    # names, often with an item that sets no field.
    items = []
    for f in FIELDS:
        v = pick(rng, base, f)
        if v is not None:
            items.append([rng.choice(names[f]), v])
    if rng.random() < 0.4:
        items.append(unnamed)
    rng.shuffle(items)
    return items


def draw_ape(rng, base, shape):
    items = keyed_items(rng, base, APE_KEYS, ["Custom Note", "stays \u00e9"])
    return {"kind": "ape", "items": items, "shape": shape}


def draw_id3v2(rng, base, container):
    r = rng.random()
    if r < 0.3:
        return None
    v2 = {"version": rng.choice([3, 4]), "picture": rng.random() < 0.3, "frames": {}}
    if r < 0.45:
        v2["picture"] = True  # a picture alone
        return v2
    for f in FIELDS + PRIMARY_ONLY:
        v = pick(rng, base, f) if f in base else (rng.choice(VALUES[f]) if rng.random() < 0.3
                                                  else None)
        if v is not None:
            v2["frames"][f] = v
    # ffmpeg's -metadata comment= goes to a TXXX frame; then often no COMM.
    if rng.random() < 0.3:
        v2["txxx_comment"] = rng.choice(VALUES["comment"])
        if rng.random() < 0.7:
            v2["frames"].pop("comment", None)
    return v2


def draw_layout(rng):
    container = rng.choice(CONTAINERS)
    base = draw_values(rng)
    layout = {"container": container}
    if container in ID3V2_HOSTS:
        layout["id3v2"] = draw_id3v2(rng, base, container)
    if container in ("mp3", "aac"):
        shape = rng.choice(["none", "v1", "v1", "ape", "ape", "ape+v1", "ape+v1", "ape+v1",
                            "v1+ape", "ape+ape", "ape+ape+v1", "lost-header", "lost-header+v1"])
        tail = []
        for part in shape.split("+"):
            if part == "v1":
                tail.append(draw_id3v1(rng, base))
            elif part in ("ape", "lost-header"):
                ape_shape = "lost-header" if part == "lost-header" else \
                    rng.choice(["header", "header", "no-header", "mutagen"])
                tail.append(draw_ape(rng, base, ape_shape))
        # mutagen writes a lone APEv2 tag, or one before an ID3v1 tag.
        if len(tail) > 1 and not (shape == "ape+v1"):
            for t in tail:
                if t["kind"] == "ape" and t["shape"] == "mutagen":
                    t["shape"] = "header"
        layout["tail"] = tail
        if rng.random() < 0.04:
            layout["tiny"] = rng.randint(0, 700)  # audio cut to so many bytes
    elif container == "wav":
        lists = []
        for _ in range(rng.choice([0, 1, 1, 2])):
            items = keyed_items(rng, base, INFO_KEYS, ["ISFT", "Lavf58"])
            lists.append({"items": items, "place": rng.choice(["before", "after"])})
        if lists and rng.random() < 0.03:
            lists[0]["filler"] = 4100  # more items than an edit may walk
        layout["info"] = lists
    elif container == "aiff":
        chunks = []
        for f, cid in AIFF_KEYS.items():
            v = pick(rng, base, f, latin=True)
            if v is not None:
                chunks.append([cid, v])
        if rng.random() < 0.3:
            chunks.append(["ANNO", "second note"])
        rng.shuffle(chunks)
        layout["aiff_text"] = {"chunks": chunks, "place": rng.choice(["before", "after"])}
    else:
        items = []
        for f in FIELDS + PRIMARY_ONLY:
            v = pick(rng, base, f) if f in base else (
                rng.choice(VALUES[f]) if rng.random() < 0.3 else None)
            if v is None:
                continue
            if f == "track":
                number, _, total = v.partition("/")
                items.append(["TRACKNUMBER", number])
                if total:
                    items.append(["TRACKTOTAL", total])
            else:
                items.append([VORBIS_KEYS[f], v])
        if rng.random() < 0.4:
            items.append(["MyTag", "custom value"])
        rng.shuffle(items)
        layout["vorbis"] = {"items": items, "picture": rng.random() < 0.3,
                            "padding": rng.choice([0, 0, 64, 1024, 8192])}
    return layout


# ---------------------------------------------------------------- making


BASE_CODECS = {
    "mp3": ["-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "0"],
    "aac": ["-c:a", "aac", "-f", "adts"],
    "wav": ["-c:a", "pcm_s16le", "-fflags", "+bitexact"],
    "aiff": ["-c:a", "pcm_s16be", "-write_id3v2", "0"],
    "flac": ["-c:a", "flac", "-fflags", "+bitexact"],
    "ogg": ["-c:a", "libvorbis", "-fflags", "+bitexact"],
    "opus": ["-c:a", "libopus", "-ar", "48000", "-fflags", "+bitexact"],
}


def make_bases(folder):
    bases = {}
    for kind, codec in BASE_CODECS.items():
        path = os.path.join(folder, "base." + kind)
        edit_matrix.sine(path, *codec)
        bases[kind] = path
    return bases


def id3v1_bytes(spec):
    v = spec["values"]
    pad = b"\0" if spec["pad"] == "nul" else b" "
    tag = bytearray(secondary_tags.id3v1(v["title"], v["artist"], v["album"], v["year"],
                                         v["comment"][:28], v["track"], v["genre"], pad=pad))
    if spec["version"] == "1.0":
        comment = v["comment"].encode("latin-1")
        tag[97:127] = comment + pad * (30 - len(comment))
    return bytes(tag)


def ape_bytes(spec):
    tag = secondary_tags.ape_tag(spec["items"])
    if spec["shape"] == "no-header":
        tag = tag[32:]
    if spec["shape"] in ("no-header", "lost-header"):
        tag = tag[:-12] + struct.pack("<I", 0) + tag[-8:]  # footer flags: no header
    return tag


def id3v2_tag(spec):
    tags = ID3()
    v4 = spec["version"] == 4
    makers = {"title": TIT2, "artist": TPE1, "album": TALB, "track": TRCK, "genre": TCON,
              "copyright": TCOP, "disc": TPOS, "composer": mutagen.id3.TCOM,
              "year": TDRC if v4 else TYER}
    for f, value in spec["frames"].items():
        if f == "comment":
            tags.add(COMM(encoding=1, lang="eng", desc="", text=value))
        else:
            tags.add(makers[f](encoding=3 if v4 else 1, text=value))
    if "txxx_comment" in spec:
        tags.add(TXXX(encoding=1, desc="comment", text=spec["txxx_comment"]))
    if spec["picture"]:
        tags.add(APIC(encoding=0, mime="image/png", type=3, desc="front", data=edit_matrix.PNG))
    return tags


def chunk(cid, body, little):
    return cid + struct.pack("<I" if little else ">I", len(body)) + body + \
        (b"\0" if len(body) % 2 else b"")


def rebuild_form(path, little, before, after):
    # The form's chunks with `before` put ahead of the audio chunk and
    # `after` at its end; the form size covers them.
    data = open(path, "rb").read()
    audio = b"data" if little else b"SSND"
    body = data[8:12]
    for cid, raw in edit_matrix.riff_chunks(data, little, 12):
        if cid.encode("latin-1") == audio:
            body += before
        body += raw
    body += after
    with open(path, "wb") as out:
        out.write(data[:4] + struct.pack("<I" if little else ">I", len(body)) + body)


def make_layout(layout, bases, path):
    kind = layout["container"]
    shutil.copyfile(bases[kind], path)
    if kind in ("mp3", "aac"):
        if "tiny" in layout:
            with open(path, "r+b") as f:
                f.truncate(layout["tiny"])
        if layout["id3v2"]:
            id3v2_tag(layout["id3v2"]).save(path, v1=0, v2_version=layout["id3v2"]["version"])
        tail = layout["tail"]
        if [t["kind"] for t in tail] in (["ape"], ["ape", "id3v1"]) and \
                tail[0]["shape"] == "mutagen":
            ape = APEv2()
            for key, value in tail[0]["items"]:
                ape[key] = value
            ape.save(path)
            if len(tail) == 2:  # mutagen would put its tag after this one
                secondary_tags.append(path, id3v1_bytes(tail[1]))
        else:
            secondary_tags.append(path, b"".join(
                id3v1_bytes(t) if t["kind"] == "id3v1" else ape_bytes(t) for t in tail))
    elif kind == "wav":
        before, after = b"", b""
        for info in layout["info"]:
            items = [(cid.encode(), text) for cid, text in info["items"]]
            items += [(b"ISBJ", "x")] * info.get("filler", 0)
            block = edit_matrix.info_list(*items)
            if info["place"] == "before":
                before += block
            else:
                after += block
        rebuild_form(path, True, before, after)
    elif kind == "aiff":
        text = layout["aiff_text"]
        block = b"".join(chunk(cid.encode("latin-1"), value.encode("latin-1"), False)
                         for cid, value in text["chunks"])
        rebuild_form(path, False, block if text["place"] == "before" else b"",
                     block if text["place"] == "after" else b"")
    else:
        spec = layout["vorbis"]
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        f.tags.clear()
        for key, value in spec["items"]:
            f.tags.append((key, value))
        if spec["picture"]:
            pic = edit_matrix.picture("front")
            if kind == "flac":
                f.add_picture(pic)
            else:
                f.tags.append(("METADATA_BLOCK_PICTURE",
                               base64.b64encode(pic.write()).decode("ascii")))
        f.save(padding=lambda info: spec["padding"])
    if kind in ("wav", "aiff") and layout["id3v2"]:
        f = mutagen.File(path)
        f.add_tags()
        for frame in id3v2_tag(layout["id3v2"]).values():
            f.tags.add(frame)
        f.save(v2_version=layout["id3v2"]["version"])


# ---------------------------------------------------------------- reading


def tail_tags(data, problems):
    # Every tag closing an MPEG or ADTS file, in file order, in whatever
    # order they were stacked (an APEv2 tag after the ID3v1 tag, two APEv2
    # tags, a header whose footer no longer says it has one), and where
    # the frames end.
    # A reader finds an ID3v1 tag only in the last 128 bytes and an APEv2
    # tag only by the footer that ends there or right before that ID3v1
    # tag: every other tag of the stack is hidden, bytes no edit may touch
    # (kind "... hidden").
    tags = []
    end = len(data)
    seen = set()

    def kind_of(kind):
        hidden = seen - ({"id3v1"} if kind == "ape" else set())
        seen.add(kind)
        return kind + " hidden" if hidden else kind
    for _ in range(16):
        # An APEv2 footer wins over "TAG" 128 bytes back, which may be the
        # middle of an APEv2 header ("APETAGEX").
        if end >= 128 and data[end - 128:end - 125] == b"TAG" and \
                data[end - 32:end - 24] != b"APETAGEX":
            tags.insert(0, {"kind": kind_of("id3v1"), "items": secondary_tags.id3v1_items(
                data[end - 128:end])})
            end -= 128
        elif end >= 32 and data[end - 32:end - 24] == b"APETAGEX":
            flags = struct.unpack("<I", data[end - 12:end - 8])[0]
            if flags & 0x20000000:  # a header where a footer should be
                seen.add("ape header")
                tags.insert(0, {"kind": "ape header", "items": [
                    ["", "header", data[end - 32:end].decode("latin-1"), ""]]})
                end -= 32
                continue
            start, items = secondary_tags.ape_items(data[:end], end, problems)
            tags.insert(0, {"kind": kind_of("ape"), "items": items})
            end = start
        else:
            break
    return tags, end


def id3v2_frames(path, kind, problems):
    # [field, frame key, stored parts] of each frame, sorted: frame order
    # means nothing in ID3v2.
    tags = secondary_tags.id3v2(path, kind, problems)
    if tags is None:
        return None
    frames = []
    for _name, key, value in tags["frames"]:
        # Tags are written as version 2.4, where TDRC takes TYER's place.
        key = "TDRC" if key == "TYER" else key
        field = ID3V2_FIELDS.get(key, "")
        if key.startswith("COMM:") and key.split(":")[1] == "":
            field = "comment"
        if key.startswith("APIC"):
            field = "artwork"
        frames.append([field, key, value])
    return {"version": tags["version"], "frames": sorted(frames)}


def audio_start(data):
    if data[:3] != b"ID3":
        return 0
    s = data[6:10]
    return 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]) + (10 if data[5] & 0x10 else 0)


def inspect_file(path, kind):
    # What the walkers read of a file: its tags item by item and the bytes
    # no tag edit may change.
    data = open(path, "rb").read()
    out = {"problems": [], "tags": [], "id3v2": None, "vorbis": None}
    if kind in ID3V2_HOSTS:
        out["id3v2"] = id3v2_frames(path, "mp3" if kind == "mp3" else kind, out["problems"])
    if kind in ("mp3", "aac"):
        out["tags"], end = tail_tags(data, out["problems"])
        out["payload"] = edit_matrix.sha(data[audio_start(data):end])
        out["kept"] = {}
        out["frames_bytes"] = (audio_start(data), end)
    elif kind in ("wav", "aiff"):
        out["tags"], _ = secondary_tags.chunk_tags(data, kind)
        out["payload"], out["kept"], _ = edit_matrix.container_parts(path, data, kind)
    else:
        try:
            f = mutagen.File(path)
            out["vorbis"] = [[VORBIS_FIELDS.get(k.lower(), "artwork" if k.lower() ==
                                                "metadata_block_picture" else ""), k, v]
                             for k, v in f.tags]
            if kind == "flac":
                out["vorbis"] += [["artwork", "PICTURE", edit_matrix.sha(p.write())]
                                  for p in f.pictures]
        except Exception as e:  # a file mutagen cannot read is a finding
            out["problems"].append("mutagen: %r" % e)
        out["payload"], out["kept"], _ = edit_matrix.container_parts(
            path, data, "ogg" if kind == "opus" else kind)
    return out


def decoded_md5(path, kind):
    # ffmpeg's decoding of the audio alone: for MPEG and ADTS the frames
    # without the tags, since ffmpeg trims an MPEG file's decoder delay only
    # when no APEv2 tag follows the frames.
    source = path
    if kind in ("mp3", "aac"):
        data = open(path, "rb").read()
        _, end = tail_tags(data, [])
        source = path + ".frames." + kind
        with open(source, "wb") as f:
            f.write(data[audio_start(data):end])
    rc, md5, err = edit_matrix.tool("ffmpeg", "-v", "error", "-i", source, "-map", "0:a",
                                    "-f", "md5", "-")
    if source != path:
        os.remove(source)
    # A failure is compared by its text, less the addresses and the file
    # name ffmpeg prints.
    if rc != 0:
        return "ffmpeg failed: " + re.sub(r"0x[0-9a-f]+", "0x", err.replace(source, "FILE").strip())
    return md5.strip()


# ---------------------------------------------------------------- documents


def draw_documents(rng, report):
    shown = report["fields"]
    names = list(shown)
    filled = [f for f in names if shown[f]]
    art = report.get("artwork", [])
    docs = [("echo", dict(shown)), ("echo with artwork", dict(shown, __artwork=art)), ("{}", {})]
    part = {f: shown[f] for f in rng.sample(names, min(len(names), rng.randint(1, 5)))}
    if rng.random() < 0.5:
        part["__artwork"] = art
    docs.append(("part of the echo", part))
    rng.shuffle(docs)
    docs = docs[:2]

    def new_value(field):
        pool = [v for v in VALUES[field] if v != shown.get(field, "")]
        return rng.choice(pool)
    editable = FIELDS + PRIMARY_ONLY
    for _ in range(5):
        r = rng.random()
        if r < 0.25:
            f = rng.choice(editable)
            docs.append(("one changed", {f: new_value(f)}))
        elif r < 0.4 and filled:
            docs.append(("one cleared", {rng.choice(filled): ""}))
        elif r < 0.55:
            f = rng.choice(["title", "artist", "album", "comment"])
            docs.append(("ID3v1 width", {f: rng.choice(
                [sized(n, f.capitalize()) for n in (28, 29, 30, 31)] + WIDE + LATIN)}))
        elif r < 0.65:
            docs.append(("number", {rng.choice(["track", "disc"]): rng.choice(
                ["5", "5/12", "11/11", "2"])}))
        else:
            doc = {}
            for f in rng.sample(editable, rng.randint(2, 6)):
                c = rng.random()
                doc[f] = shown.get(f, "") if c < 0.3 else "" if c < 0.55 else new_value(f)
            if rng.random() < 0.3:
                doc["__artwork"] = art
            docs.append(("several", doc))
    return docs


# ---------------------------------------------------------------- checks


def id3v1_expected(field, key, value, comment_width):
    # The text an ID3v1 slot shows after `value` is written to it.
    if field == "track":
        number = value.split("/")[0]
        return str(int(number)) if number.isdigit() and 0 < int(number) <= 255 else ""
    if field == "genre":
        return str(ID3V1_KNOWN_GENRES.index(value)) if value in ID3V1_KNOWN_GENRES else ""
    width = comment_width if key == "Comment" else ID3V1_WIDTHS[field]
    return latin1_copy(value, width).decode("latin-1").rstrip(" ")


def holds(kind, item):
    # Whether a stored item holds a value: an ID3v1 slot left empty, track
    # 0 and a genre byte naming no genre hold none.
    field, _, _, text = item
    if kind == "id3v1" and field == "genre":
        return text != "" and int(text) < len(ID3V1_KNOWN_GENRES)
    return kind != "id3v1" or text != ""


def stored_texts(kind, item):
    # An item's value as text: AIFF chunks may hold UTF-8 or Latin-1.
    if kind != "aiff":
        return {item[3]}
    raw = item[2].encode("latin-1").split(b"\0", 1)[0]
    texts = {raw.decode("latin-1")}
    try:
        texts.add(raw.decode("utf-8"))
    except UnicodeDecodeError:
        pass
    return texts


def compare_tag(kind, before, after, changes, relaxed, failures, where, replaced):
    # One secondary tag before and after an edit. `changes`: field -> new
    # value ("" clears) of the fields the edit changes; `relaxed`: fields
    # named with the shown value that may change all the same, because the
    # tag that showed them went and another shows through. `replaced`: the
    # changed fields an earlier item of this kind of tag held (a second list
    # of RIFF INFO, two ANNO chunks): a later copy of such a field may go,
    # as the new value takes the first one's place.
    comment_widths = [28]
    if kind == "id3v1":
        comment_widths = [len(next(i[2] for i in before["items"] if i[1] == "Comment"))]
        keys = [i[1] for i in before["items"]]
        track = next((i for i in before["items"] if i[1] == "Track"), None)
        if after is not None and track is not None and track[3] == "" and \
                "Track" not in [i[1] for i in after["items"]]:
            # No track number: a comment written may take its two bytes.
            at = [i[1] for i in after["items"]].index("Comment") + 1
            after = {"items": after["items"][:at] + [track] + after["items"][at:]}
            comment_widths.append(30)
        elif after is not None and track is None and any(
                i[1] == "Track" and i[3] == "" for i in after["items"]):
            # A comment of 28 bytes or less padded with NULs reads as
            # version 1.1 without a track number.
            after = {"items": [i for i in after["items"] if i[1] in keys]}
    want = []  # (key, stored bytes kept, texts accepted instead, may go)
    for item in before["items"]:
        field, key, raw, text = item
        value = changes.get(field, relaxed.get(field))
        if not field or value is None or not holds(kind, item):
            # Unnamed, or a slot that held nothing: never added to.
            want.append((key, raw, set(), False))
        elif kind == "id3v1":
            want.append((key, raw if field in relaxed else None,
                         {id3v1_expected(field, key, value, w) for w in comment_widths},
                         False))
        elif value:
            want.append((key, raw if field in relaxed else None, {value}, field in replaced))
            replaced.add(field)
        else:
            want.append((key, raw if field in relaxed else None, set(), True))
    if after is None:
        left = [w[0] for w in want if not w[3] and (w[2] != {""} or w[1] is not None)]
        if kind == "id3v1":
            left = [i[1] for i, w in zip(before["items"], want) if w[2] != {""} and (
                w[1] is None or holds(kind, i))]
        if left:
            failures.append(("only", "%s: the tag is gone, but it held %s" % (where, left)))
        return
    got = list(after["items"])
    problems = []
    for key, raw, texts, may_go in want:
        if may_go and not (got and got[0][1] == key and (
                got[0][2] == raw or stored_texts(kind, got[0]) & texts)):
            continue
        if not got:
            problems.append("%s missing" % key)
            continue
        g = got.pop(0)
        if g[1] != key:
            problems.append("item %s where %s was" % (g[1], key))
        elif not (g[2] == raw or stored_texts(kind, g) & texts):
            problems.append("%s: %r, wanted %r" % (
                key, g[3], sorted(texts)[0] if texts else raw))
    problems += ["%s added (%r)" % (g[1], g[3]) for g in got]
    if problems:
        failures.append(("only", "%s: %s" % (where, "; ".join(problems))))


def unwritable(layout):
    # Layouts no edit can write whole: an APEv2 tag after the ID3v1 tag,
    # two APEv2 tags in a row, a header whose footer no longer says it has
    # one, an INFO list longer than an edit may walk.
    tail = [t["kind"] for t in layout.get("tail", [])]
    pairs = list(zip(tail, tail[1:]))
    return ("id3v1", "ape") in pairs or ("ape", "ape") in pairs or \
        any(t.get("shape") == "lost-header" for t in layout.get("tail", [])) or \
        any("filler" in info for info in layout.get("info", []))


def secondary_shown(dump):
    if dump["id3v2"] is not None or dump["vorbis"] is not None:
        return None
    kinds = [t["kind"] for t in dump["tags"]]
    return next((k for k in ("id3v1", "ape", "info", "aiff") if k in kinds), None)


def fuller_copy(dump, field, value, shown):
    # A new primary tag may start from an APEv2 value of which the ID3v1
    # tag the report showed holds only a lossy copy.
    for tag in dump["tags"]:
        if tag["kind"] == "ape" and any(i[0] == field and i[3] == value for i in tag["items"]):
            widths = (28, 30) if field == "comment" else (ID3V1_WIDTHS.get(field, 30),)
            return any(latin1_copy(value, w).decode("latin-1").rstrip(" ") == shown
                       for w in widths)
    return False


def check_edit(layout, kind, report, doc, answer, fresh, before, after, original, written,
               md5s, failures):
    shown = report["fields"]
    named = {f: v for f, v in doc.items() if not f.startswith("__")}
    changes = {f: v for f, v in named.items() if shown.get(f, "") != v}
    echo = not changes
    if not answer.get("ok"):
        if written != original:
            failures.append(("whole", "refused (%s) but the file changed" % answer.get("error")))
        return
    if fresh != answer:
        diff = {k: [answer.get(k), fresh.get(k)] for k in set(answer) | set(fresh)
                if answer.get(k) != fresh.get(k)}
        failures.append(("answer", "answer and fresh inspection differ: %s" %
                         json.dumps(diff, ensure_ascii=False)[:1500]))
    if echo:
        if written != original:
            failures.append(("echo", "a document of shown values wrote %d bytes for %d" % (
                len(written), len(original))))
        elif answer != report:
            failures.append(("echo", "the answer to an echo is not the report"))
        return
    got = answer.get("fields", {})
    for f, v in named.items():
        if got.get(f, "") != v:
            failures.append(("named", "%s: answered %r, sent %r" % (
                f, got.get(f), v)))
    # Without a primary tag the report shows the first secondary tag, in
    # the order ID3v1, APEv2, INFO, AIFF text. Where the edit emptied and
    # removed it, another shows through: unnamed fields may then show other
    # values, and fields named with the shown value may change to hold.
    shown_kind = secondary_shown(before)
    through = shown_kind is not None and after["id3v2"] is None and \
        len([t for t in after["tags"] if t["kind"] == shown_kind]) < \
        len([t for t in before["tags"] if t["kind"] == shown_kind])
    relaxed = {f: v for f, v in named.items() if f not in changes} if through else {}
    created = before["id3v2"] is None and after["id3v2"] is not None
    if not through:
        for f in shown:
            if f not in named and got.get(f, "") != shown[f] and not (
                    created and fuller_copy(before, f, got.get(f, ""), shown[f])):
                failures.append(("only", "unnamed %s: answered %r, showed %r" % (
                    f, got.get(f), shown[f])))
    for problem in after["problems"]:
        failures.append(("only", "read back: " + problem))
    if after["payload"] != before["payload"] or after["kept"] != before["kept"]:
        failures.append(("only", "audio or kept chunks changed: %s %s -> %s %s" % (
            before["payload"], before["kept"], after["payload"], after["kept"])))
    if md5s and md5s[0] != md5s[1]:
        failures.append(("only", "decoded audio changed: %s -> %s" % md5s))
    # The primary tag.
    if before["id3v2"] is not None:
        keep = [fr for fr in before["id3v2"]["frames"] if fr[0] not in changes]
        if after["id3v2"] is None:
            if keep:
                failures.append(("only", "ID3v2 tag gone; it held %s" % [k[1] for k in keep]))
        else:
            now = [fr for fr in after["id3v2"]["frames"] if fr[0] not in changes]
            if not through and now != keep:
                failures.append(("only", "ID3v2 frames of unchanged fields: %s -> %s" % (
                    [k for k in keep if k not in now], [k for k in now if k not in keep])))
    if before["vorbis"] is not None and after["vorbis"] is not None:
        keep = [i for i in before["vorbis"] if i[0] not in changes]
        now = [i for i in after["vorbis"] if i[0] not in changes]
        if now != keep:
            failures.append(("only", "Vorbis comments of unchanged fields: %s -> %s" % (
                keep, now)))
    # Each secondary tag, matched by kind and order.
    def by_kind(tags):
        out = {}
        for t in tags:
            out.setdefault(t["kind"], []).append(t)
        return out
    b, a = by_kind(before["tags"]), by_kind(after["tags"])
    for k, tags in b.items():
        replaced = set()
        for i, tag in enumerate(tags):
            now = a.get(k, [])
            hidden = k.endswith(" hidden")
            compare_tag(k.split(" ")[0] if hidden else k, tag, now[i] if i < len(now) else None,
                        {} if hidden else changes, {} if hidden else relaxed, failures,
                        "%s tag %d" % (k, i + 1), replaced)
    for k, tags in a.items():
        if len(tags) > len(b.get(k, [])):
            failures.append(("only", "a new %s tag" % k))


# ---------------------------------------------------------------- running


def brelwick(run, path, doc=None, folder=None):
    args = [run, path]
    if doc is not None:
        edits = os.path.join(folder, "edits.json")
        with open(edits, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        args.append(edits)
    p = subprocess.run(args, capture_output=True)
    if p.returncode != 0:
        return {"ok": False, "error": "brelwick-run exit %d: %s" % (
            p.returncode, p.stderr.decode("utf-8", "replace")[-2000:])}, p.returncode
    try:
        return json.loads(p.stdout), 0
    except ValueError:
        return {"ok": False, "error": "no JSON: %r" % p.stdout[:300]}, 1


def run_layout(args, bases, seed, index):
    rng = random.Random("%d:%d" % (seed, index))
    layout = draw_layout(rng)
    kind = layout["container"]
    ext = kind
    found = []
    with tempfile.TemporaryDirectory(prefix="edit-layouts-") as folder:
        path = os.path.join(folder, "layout." + ext)
        make_layout(layout, bases, path)
        original = open(path, "rb").read()
        report, rc = brelwick(args.run, path)
        if rc != 0 or not report.get("ok"):
            # A file the library cannot read is answered with an error; it
            # is not edited either.
            docs = [("title on an unreadable file", {"title": "New"})]
            report = {"ok": False}
        else:
            docs = draw_documents(rng, report)
        before = inspect_file(path, kind)
        md5_before = None
        for number, (label, doc) in enumerate(docs):
            copy = os.path.join(folder, "edit%d.%s" % (number, ext))
            shutil.copyfile(path, copy)
            answer, rc = brelwick(args.run, copy, doc, folder)
            failures = []
            if rc != 0:
                failures.append(("answer", answer["error"]))
            written = open(copy, "rb").read()
            if not report.get("ok"):
                if written != original:
                    failures.append(("whole", "an unreadable file was written"))
            else:
                fresh, _ = brelwick(args.run, copy)
                after = inspect_file(copy, kind) if answer.get("ok") else before
                md5s = None
                if answer.get("ok") and written != original and rng.random() < 0.3:
                    if md5_before is None:
                        md5_before = decoded_md5(path, kind)
                    md5s = (md5_before, decoded_md5(copy, kind))
                try:
                    check_edit(layout, kind, report, doc, answer, fresh, before, after,
                               original, written, md5s, failures)
                except Exception:
                    failures.append(("checker", traceback.format_exc()))
            for item, text in failures:
                found.append({"seed": seed, "layout_index": index, "item": item, "what": text,
                              "label": label, "doc": doc, "layout": layout,
                              "tagType": report.get("tagType"), "error": answer.get("error")})
    return found


def main():
    import argparse
    p = argparse.ArgumentParser(description="Generic edits over tag layouts drawn at random.")
    p.add_argument("--run", required=True, help="brelwick-run")
    p.add_argument("--seed", type=int, default=int(os.environ.get("OLNAR_LAYOUT_SEED", "1")))
    p.add_argument("--layouts", type=int, default=int(os.environ.get("OLNAR_LAYOUTS", "20")))
    p.add_argument("--first", type=int, default=0, help="index of the first layout")
    p.add_argument("--layout", type=int, help="run this one layout only")
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--json", help="write the failures to this file as JSON")
    args = p.parse_args()
    args.run = os.path.abspath(args.run)
    if shutil.which("ffmpeg") is None:
        print("SKIP: ffmpeg is missing")
        return SKIPPED
    indexes = [args.layout] if args.layout is not None else \
        list(range(args.first, args.first + args.layouts))
    with tempfile.TemporaryDirectory(prefix="edit-layouts-base-") as folder:
        bases = make_bases(folder)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda i: run_layout(args, bases, args.seed, i), indexes))
    failures = [f for r in results for f in r]
    script = os.path.abspath(__file__)
    for f in failures:
        print("FAIL [%s] seed %d layout %d, %s %s\n  %s\n  layout: %s\n  report tag: %s%s\n"
              "  again: /usr/bin/python3 %s --run %s --seed %d --layout %d\n" % (
                  f["item"], f["seed"], f["layout_index"], f["label"],
                  json.dumps(f["doc"], ensure_ascii=False), f["what"],
                  json.dumps(f["layout"], ensure_ascii=False), f["tagType"],
                  "  error: %s" % f["error"] if f["error"] else "", script, args.run,
                  f["seed"], f["layout_index"]))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(failures, out, ensure_ascii=False, indent=1)
    bad = len({f["layout_index"] for f in failures})
    print("edit layouts, seed %d: %d of %d layouts failed, %d failures" % (
        args.seed, bad, len(indexes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
