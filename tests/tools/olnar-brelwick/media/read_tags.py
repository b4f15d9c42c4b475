# Prints what mutagen and ffprobe read from one media file, as JSON:
#   {"title": [...], "artist": [...], "album": [...], "genre": [...],
#    "date": [...], "track": "n" or "n/total", "format": ffprobe's format name,
#    "codec": ffprobe's first audio codec}
# Only the file's primary tag is read: ID3v2 (or ID3v1 when there is no
# ID3v2) for MPEG, the "id3 " chunk for WAV, Vorbis comments for FLAC and Ogg.
import json
import subprocess
import sys

import mutagen
from mutagen.id3 import ID3

path = sys.argv[1]
out = {"title": [], "artist": [], "album": [], "genre": [], "date": [], "track": ""}

f = mutagen.File(path)
tags = f.tags if f is not None else None
if tags is not None and isinstance(tags, ID3):
    def texts(frame_id):
        frame = tags.get(frame_id)
        return [str(t) for t in frame.text] if frame is not None else []
    out["title"] = texts("TIT2")
    out["artist"] = texts("TPE1")
    out["album"] = texts("TALB")
    out["genre"] = texts("TCON")
    out["date"] = texts("TDRC")
    track = texts("TRCK")
    out["track"] = track[0] if track else ""
elif tags is not None:
    def flat(name):
        got = []
        for k, v in tags:
            if k.lower() == name:
                got.append(v)
        return got
    out["title"] = flat("title")
    out["artist"] = flat("artist")
    out["album"] = flat("album")
    out["genre"] = flat("genre")
    out["date"] = flat("date") or flat("year")
    number = flat("tracknumber")
    total = flat("tracktotal") or flat("totaltracks")
    if number:
        out["track"] = number[0] + ("/" + total[0] if total else "")

probe = json.loads(subprocess.run(
    ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
    check=True, capture_output=True).stdout)
# mutagen does not read AIFF text chunks; ffprobe does (AUTH as author).
if tags is None and probe["format"]["format_name"] == "aiff":
    ff = probe["format"].get("tags", {})
    out["title"] = [ff["title"]] if "title" in ff else []
    out["artist"] = [ff["author"]] if "author" in ff else []
out["format"] = probe["format"]["format_name"]
out["codec"] = probe["streams"][0]["codec_name"] if probe.get("streams") else ""
print(json.dumps(out))
