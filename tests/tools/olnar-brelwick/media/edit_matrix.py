# The fixtures of the generic edit matrix and an independent reading of them.
#
#   edit_matrix.py make DIR NAME   makes the fixture NAME as DIR/NAME.<ext>
#                                  and prints its path
#   edit_matrix.py dump FILE...    prints one JSON object per file, in order,
#                                  as a JSON array (see dump() below)
#
# Everything here is read by tools that share no code with the tag library:
# mutagen for the tags, ffmpeg (its demuxer listing, as ffprobe shows it, and
# its decoder) for what a player sees and hears,
# metaflac, flac, vorbiscomment and ogginfo for the container's own checks,
# and small chunk walkers written here for the bytes that must not move.
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import zlib

import mutagen
from mutagen.apev2 import APEv2
from mutagen.flac import FLAC, Picture
from mutagen.id3 import (APIC, COMM, ID3, PRIV, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TXXX,
                         TYER)



def png_chunk(cid, body):
    return struct.pack(">I", len(body)) + cid + body + struct.pack(
        ">I", zlib.crc32(cid + body))


# A valid 1x1 grey PNG, so decoders that look at cover art stay quiet.
PNG = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) + \
    png_chunk(b"IDAT", zlib.compress(b"\x00\x80")) + png_chunk(b"IEND", b"")

EXTENSIONS = {
    "mp3_v23_v1": "mp3", "mp3_bare": "mp3", "adts_id3": "aac", "wav_info": "wav",
    "aiff": "aiff", "flac_padding": "flac", "flac_no_padding": "flac", "ogg_vorbis": "ogg",
    "opus": "opus", "wav_odd_tail": "wav", "wav_stray": "wav", "aiff_odd_tail": "aiff",
    "wav_two_info": "wav", "mp3_ape": "mp3", "adts_ape": "aac",
}


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def sine(out, *codec, seconds="0.25"):
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=" + seconds, "-ac", "1",
        "-ar", "44100", *codec, out)


def id3_frames(tags, version):
    tags.add(TIT2(encoding=1, text="Old Title"))
    tags.add(TPE1(encoding=1, text="Old Artist"))
    tags.add(TALB(encoding=1, text="Old Album"))
    if version == 3:
        tags.add(TYER(encoding=1, text="1999"))
    else:
        tags.add(TDRC(encoding=3, text="1999"))
    tags.add(TRCK(encoding=1, text="1/9"))
    tags.add(TCON(encoding=1, text="Rock"))
    tags.add(COMM(encoding=1, lang="eng", desc="", text="A comment"))
    tags.add(TXXX(encoding=1, desc="MyTag", text="custom value"))
    tags.add(PRIV(owner="org.example", data=b"\x00\x01private"))
    tags.add(APIC(encoding=0, mime="image/png", type=3, desc="front", data=PNG))


def vorbis_items(tags):
    # Mixed-case names, a lower-case DATE beside a YEAR, duplicates and
    # custom names the generic model does not know.
    for key, value in [("TITLE", "Old Title"), ("ARTIST", "One"), ("ARTIST", "Two"),
                       ("date", "1999"), ("Year", "1998"), ("TRACKNUMBER", "1"),
                       ("TRACKTOTAL", "9"), ("MyTag", "a"), ("mytag", "b"),
                       ("Custom Note", "stays \u00e9")]:
        tags.append((key, value))


def picture(desc):
    p = Picture()
    p.type = 3
    p.mime = "image/png"
    p.desc = desc
    p.width = p.height = 1
    p.depth = 32
    p.data = PNG
    return p


def add_aiff_text_chunks(path):
    # NAME, AUTH and an odd-length ANNO (with its pad byte) before SSND.
    data = open(path, "rb").read()
    assert data[:4] == b"FORM" and data[8:12] == b"AIFF"

    def chunk(cid, body):
        return cid + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
    text = chunk(b"NAME", b"Aiff Name") + chunk(b"AUTH", b"Aiff Author") + \
        chunk(b"ANNO", b"odd note")
    pos = 12
    while pos + 8 <= len(data):
        size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if data[pos:pos + 4] == b"SSND":
            break
        pos += 8 + size + (size & 1)
    body = data[8:pos] + text + data[pos:]
    open(path, "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)


def reshape_riff(path, little, cut_pad=False, stray=b"", extra=b""):
    # The form's last chunk loses its pad byte (when its size is odd), and
    # `extra` chunks and then `stray` bytes (fewer than a chunk header) are
    # put after it; the form size then covers the whole file.
    data = open(path, "rb").read()
    fmt = "<I" if little else ">I"
    last = None
    for cid, raw in riff_chunks(data, little, 12):
        last = raw
    size = struct.unpack(fmt, last[4:8])[0]
    if cut_pad:
        assert size % 2 == 1 and data.endswith(last) and len(last) == 8 + size + 1
        data = data[:-1]
    data += extra + stray
    open(path, "wb").write(data[:4] + struct.pack(fmt, len(data) - 8) + data[8:])


def info_list(*items):
    body = b"INFO"
    for cid, text in items:
        value = text.encode() + b"\0"
        body += cid + struct.pack("<I", len(value)) + value + (b"\0" if len(value) % 2 else b"")
    return b"LIST" + struct.pack("<I", len(body)) + body


def add_ape(path):
    # Items that name no field the edits touch, so players show the ID3v2
    # values.
    tags = APEv2()
    tags["Artist"] = "Ape Artist"
    tags["Custom Note"] = "stays"
    tags.save(path)


def make(folder, name):
    path = os.path.join(folder, name + "." + EXTENSIONS[name])
    wav = os.path.join(folder, name + ".src.wav")
    if name == "mp3_v23_v1":
        sine(path, "-c:a", "libmp3lame", "-id3v2_version", "0")
        tags = ID3()
        id3_frames(tags, 3)
        tags.save(path, v1=2, v2_version=3)
    elif name == "mp3_bare":
        sine(path, "-c:a", "libmp3lame", "-id3v2_version", "0")
    elif name == "adts_id3":
        sine(path, "-c:a", "aac", "-f", "adts")
        tags = ID3()
        id3_frames(tags, 4)
        tags.save(path)
    elif name == "wav_info":
        sine(path, "-c:a", "pcm_s16le", "-metadata", "title=Info Title", "-metadata",
             "artist=Info Artist")
    elif name == "aiff":
        sine(path, "-c:a", "pcm_s16be", "-write_id3v2", "0")
        add_aiff_text_chunks(path)
        f = mutagen.File(path)
        f.add_tags()
        id3_frames(f.tags, 4)
        f.save()
    elif name in ("flac_padding", "flac_no_padding"):
        sine(wav, "-c:a", "pcm_s16le")
        run("flac", "-s", "-f", *([] if name == "flac_padding" else ["--no-padding"]),
            "-o", path, wav)
        f = FLAC(path)
        f.clear()
        vorbis_items(f.tags)
        f.add_picture(picture("front"))
        f.save(padding=(lambda info: 8192) if name == "flac_padding" else (lambda info: 0))
    elif name in ("ogg_vorbis", "opus"):
        # Long enough for several audio pages, whose numbers must follow
        # the header pages.
        sine(wav, "-c:a", "pcm_s16le", seconds="3")
        if name == "opus":
            run("opusenc", "--quiet", wav, path)
        else:
            run("oggenc", "-Q", "-o", path, wav)
        f = mutagen.File(path)
        f.tags.clear()
        vorbis_items(f.tags)
        f.tags.append(("METADATA_BLOCK_PICTURE",
                       base64.b64encode(picture("front").write()).decode("ascii")))
        f.save()
    elif name == "wav_odd_tail":
        # 11,025 one-byte samples: the data chunk ends the file, odd, with
        # no pad byte; no ID3 chunk yet, and no INFO chunk, so that ffmpeg
        # shows the ID3 chunk's values.
        sine(path, "-c:a", "pcm_u8", "-fflags", "+bitexact")
        reshape_riff(path, True, cut_pad=True)
    elif name == "wav_stray":
        sine(path, "-c:a", "pcm_s16le", "-fflags", "+bitexact")
        reshape_riff(path, True, stray=b"xyz")
    elif name == "aiff_odd_tail":
        sine(path, "-c:a", "pcm_s8", "-write_id3v2", "0")
        reshape_riff(path, False, cut_pad=True)
    elif name == "wav_two_info":
        # A second LIST/INFO chunk behind the audio, with ITRK (not the
        # IPRT this library writes for a track number).
        sine(path, "-c:a", "pcm_s16le", "-metadata", "artist=Info Artist")
        reshape_riff(path, True, extra=info_list((b"ITRK", "7"), (b"ICMT", "second list")))
        f = mutagen.File(path)
        f.add_tags()
        id3_frames(f.tags, 4)
        f.save()
    elif name in ("mp3_ape", "adts_ape"):
        if name == "mp3_ape":
            sine(path, "-c:a", "libmp3lame", "-id3v2_version", "0")
        else:
            sine(path, "-c:a", "aac", "-f", "adts")
        tags = ID3()
        id3_frames(tags, 4)
        tags.save(path)
        add_ape(path)
    else:
        raise SystemExit("unknown fixture " + name)
    print(path)


def sha(data):
    return hashlib.sha256(data).hexdigest()[:16]


def tool(*args):
    p = subprocess.run(args, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


ID3_GROUPS = {"TIT2": "title", "TDRC": "year", "TYER": "year", "TRCK": "track"}
VORBIS_GROUPS = {"title": "title", "date": "year", "year": "year", "tracknumber": "track",
                 "tracktotal": "track", "totaltracks": "track"}


def id3_value(frame):
    # Every stored part of a frame except its text encoding, which a
    # renderer may change without changing what the frame says.
    parts = []
    for spec in frame._framespec + getattr(frame, "_optionalspec", []):
        if spec.name == "encoding":
            continue
        value = getattr(frame, spec.name, None)
        parts.append("%s=%s" % (spec.name, sha(value) if isinstance(value, bytes) else
                                [str(v) for v in value] if isinstance(value, list) else str(value)))
    return ";".join(parts)


def riff_chunks(data, little, start):
    # (id, bytes including header and pad) of each chunk at the top level.
    out = []
    pos = start
    while pos + 8 <= len(data):
        size = struct.unpack("<I" if little else ">I", data[pos + 4:pos + 8])[0]
        end = pos + 8 + size + (size & 1)
        out.append((data[pos:pos + 4].decode("latin-1"), data[pos:min(end, len(data))]))
        pos = end
    return out


# The fields of the tags a file keeps beside its primary tag, by the group
# the matrix names them with: what an edit of that field must change alike.
SECONDARY_GROUPS = {"title": "title", "inam": "title", "name": "title", "year": "year",
                    "icrd": "year", "track": "track", "iprt": "track", "itrk": "track"}


def secondary_item(kind, key, value):
    return [SECONDARY_GROUPS.get(key.strip().lower(), ""), kind + ":" + key, value]


def id3v1_items(tag):
    def text(raw):
        return raw.split(b"\0", 1)[0].decode("latin-1")
    out = [secondary_item("id3v1", k, text(tag[a:b])) for k, a, b in
           (("Title", 3, 33), ("Artist", 33, 63), ("Album", 63, 93), ("Year", 93, 97))]
    comment = tag[97:127]
    if comment[28] == 0 and comment[29] != 0:
        out.append(secondary_item("id3v1", "Comment", text(comment[:28])))
        out.append(secondary_item("id3v1", "Track", str(comment[29])))
    else:
        out.append(secondary_item("id3v1", "Comment", text(comment)))
    out.append(secondary_item("id3v1", "Genre", str(tag[127])))
    return [i for i in out if i[2] not in ("", "0")]


def info_items(body):
    out = []
    pos = 4
    while pos + 8 <= len(body):
        cid = body[pos:pos + 4].decode("latin-1")
        size = struct.unpack("<I", body[pos + 4:pos + 8])[0]
        value = body[pos + 8:pos + 8 + size].split(b"\0", 1)[0].decode("utf-8", "replace")
        out.append(secondary_item("info", cid, value))
        pos += 8 + size + (size & 1)
    return out


def container_parts(path, data, kind):
    # The audio payload, the stored bytes that no edit of the primary tag
    # may change, and the items of the tags kept beside the primary tag
    # (ID3v1, APEv2, RIFF INFO and AIFF text), which an edit changes only
    # in the fields it changes in the primary tag.
    kept = {}
    secondary = []
    payload = b""
    if kind in ("mp3", "aac"):
        start = 0
        if data[:3] == b"ID3":
            s = data[6:10]
            start = 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3])
            if data[5] & 0x10:
                start += 10
        end = len(data)
        if end >= 128 and data[end - 128:end - 125] == b"TAG" and \
                data[end - 32:end - 24] != b"APETAGEX":
            secondary += id3v1_items(data[end - 128:])
            end -= 128
        if data[end - 32:end - 24] == b"APETAGEX":
            size, _, flags = struct.unpack("<III", data[end - 20:end - 8])
            end -= size + (32 if flags & 0x80000000 else 0)
            for key, value in APEv2(path).items():
                secondary.append(secondary_item("ape", key, str(value)))
        payload = data[start:end]
    elif kind in ("wav", "aiff"):
        for cid, raw in riff_chunks(data, kind == "wav", 12):
            if cid in ("data", "SSND"):
                # Header and body: a pad byte put back is no change.
                payload = raw[:8 + struct.unpack("<I" if kind == "wav" else ">I", raw[4:8])[0]]
            elif kind == "wav" and cid == "LIST" and raw[8:12] == b"INFO":
                secondary += info_items(raw[8:])
            elif kind == "aiff" and cid in ("NAME", "AUTH", "ANNO", "(c) "):
                size = struct.unpack(">I", raw[4:8])[0]
                secondary.append(secondary_item("aiff", cid, raw[8:8 + size].decode("latin-1")))
            elif cid.lower().strip() != "id3":
                kept[cid] = kept.get(cid, "") + sha(raw)
    elif kind == "flac":
        pos = 4
        while pos + 4 <= len(data):
            last = data[pos] & 0x80
            pos += 4 + int.from_bytes(data[pos + 1:pos + 4], "big")
            if last:
                break
        payload = data[pos:]
    elif kind == "ogg":
        # Pages after the header packets: granule, serial and body bytes
        # (the sequence number and CRC follow the header page count).
        pos = 0
        pages = []
        while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
            nseg = data[pos + 26]
            lacing = data[pos + 27:pos + 27 + nseg]
            body_len = sum(lacing)
            head = data[pos:pos + 27]
            body = data[pos + 27 + nseg:pos + 27 + nseg + body_len]
            pages.append((head, lacing, body))
            pos += 27 + nseg + body_len
        kept["trailing"] = sha(data[pos:])
        # Header packets: 2 (identification, comments) plus the Vorbis setup.
        packets_wanted = 3 if data.find(b"\x01vorbis") >= 0 else 2
        done = 0
        first_audio = len(pages)
        for i, (head, lacing, body) in enumerate(pages):
            done += sum(1 for v in lacing if v < 255)
            if done >= packets_wanted:
                first_audio = i + 1
                break
        h = hashlib.sha256()
        for head, lacing, body in pages[first_audio:]:
            h.update(head[5:14] + head[14:18] + lacing + body)  # flags, granule, serial
        payload = h.hexdigest().encode()
        kept["audio_pages"] = str(len(pages) - first_audio)
    # Where a rewritten tag puts its items is no change.
    return sha(payload), kept, sorted(secondary)


def dump(path):
    data = open(path, "rb").read()
    kind = {".mp3": "mp3", ".aac": "aac", ".wav": "wav", ".aiff": "aiff", ".flac": "flac",
            ".ogg": "ogg", ".opus": "ogg"}[os.path.splitext(path)[1]]
    out = {"file": os.path.basename(path), "kind": kind, "problems": [], "items": [],
           "pictures": [], "fields": {"title": [], "year": [], "track": ""}}

    try:
        # The ID3v2 tag alone: mutagen would fill frames missing from it
        # with the ID3v1 tag's fields.
        f = mutagen.File(path) if kind not in ("mp3", "aac") else None
        tags = f.tags if f is not None else ID3(path, load_v1=False)
    except mutagen.id3.ID3NoHeaderError:
        f, tags = None, None
    except Exception as e:  # a file mutagen cannot read is a finding
        out["problems"].append("mutagen: %r" % e)
        f, tags = None, None
    number, total = [], []
    if isinstance(tags, ID3):
        out["id3_version"] = tags.version[1]
        for frame in tags.values():
            fid = frame.FrameID
            if fid == "APIC":
                out["pictures"].append([frame.type, frame.mime, frame.desc, sha(frame.data)])
                continue
            group = ID3_GROUPS.get(fid, "")
            out["items"].append([group, frame.HashKey, id3_value(frame)])
            if group == "title":
                out["fields"]["title"] += [str(t) for t in frame.text]
            elif group == "year":
                out["fields"]["year"] += [str(t) for t in frame.text]
            elif group == "track":
                out["fields"]["track"] = str(frame.text[0]) if frame.text else ""
        # Frame order means nothing in ID3v2; a renderer may change it.
        out["items"].sort()
    elif tags is not None:
        out["vendor"] = tags.vendor
        for key, value in tags:
            group = VORBIS_GROUPS.get(key.lower(), "")
            if key.lower() == "metadata_block_picture":
                pic = Picture(base64.b64decode(value))
                out["pictures"].append([pic.type, pic.mime, pic.desc, sha(pic.data)])
                continue
            out["items"].append([group, key, value])
            if group == "title":
                out["fields"]["title"].append(value)
            elif group == "year":
                out["fields"]["year"].append(value)
            elif key.lower() == "tracknumber":
                number.append(value)
            elif group == "track":
                total.append(value)
        if number:
            out["fields"]["track"] = number[0] + ("/" + total[0] if total else "")
        if isinstance(f, FLAC):
            for pic in f.pictures:
                out["pictures"].append([pic.type, pic.mime, pic.desc, sha(pic.data)])

    # One ffmpeg run decodes the audio to its MD5 and lists what its
    # demuxer (the one ffprobe uses) reads: the format's tags, then those of
    # the first stream (where Ogg keeps its comments).
    rc, md5, err = tool("ffmpeg", "-hide_banner", "-loglevel", "level+info", "-i", path,
                        "-map", "0:a", "-f", "md5", "-")
    out["audio_md5"] = md5.strip()
    shown = {}
    section = None
    for line in err.splitlines():
        if ("[error]" in line or "[fatal]" in line) and not (
                line.startswith("[png @") or line.startswith("[mjpeg @")):
            out["problems"].append("ffmpeg: " + line)
        if not line.startswith("[info] "):
            continue
        text = line[len("[info] "):]
        if text.startswith("Output #") or text.startswith("Stream mapping"):
            break
        if text == "  Metadata:":
            section = "format"
        elif text.startswith("  Stream #0:0"):
            section = "stream0"
        elif text.startswith("  Stream #") or text.startswith("  Duration"):
            section = None
        elif text == "    Metadata:" and section == "stream0":
            section = "stream0 tags"
        elif section in ("format", "stream0 tags") and " : " in text:
            key, value = text.split(" : ", 1)
            if key.strip():
                shown[key.strip().lower()] = value
    if rc != 0:
        out["problems"].append("ffmpeg exit %d" % rc)
    out["ffprobe"] = {k: shown.get(k, "") for k in ("title", "date", "track")}

    out["payload"], out["kept"], out["secondary"] = container_parts(path, data, kind)

    if kind == "flac":
        rc, listing, err = tool("metaflac", "--list", path)
        if rc != 0:
            out["problems"].append("metaflac --list: " + err.strip())
        rc, exported, err = tool("metaflac", "--export-tags-to=-", path)
        lines = [k + "=" + v for g, k, v in out["items"]]
        if rc != 0 or exported.splitlines() != lines:
            out["problems"].append("metaflac tags differ from mutagen: " + exported + err)
        rc, _, err = tool("flac", "-s", "-t", path)
        if rc != 0:
            out["problems"].append("flac -t: " + err.strip())
    if kind == "ogg":
        rc, info, err = tool("ogginfo", path)
        bad = [l for l in (info + err).splitlines()
               if "warning" in l.lower() or "error" in l.lower() or "hole" in l.lower()]
        if rc != 0 or bad:
            out["problems"].append("ogginfo: " + "\n".join(bad))
        if not path.endswith(".opus"):
            rc, listed, err = tool("vorbiscomment", "-l", "-R", path)
            lines = [k + "=" + v for g, k, v in out["items"]]
            lines += [l for l in listed.splitlines() if l.lower().startswith(
                "metadata_block_picture=")]
            if rc != 0 or sorted(listed.splitlines()) != sorted(lines):
                out["problems"].append("vorbiscomment -l: " + listed + err)
    return out


def command_line(make_one, dump_one, usage):
    """`make DIR NAME` and `dump FILE...` over a script's own make and dump."""
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make_one(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "dump":
        print(json.dumps([dump_one(p) for p in sys.argv[2:]]))
    else:
        raise SystemExit(usage)


if __name__ == "__main__":
    command_line(make, dump, __doc__)
