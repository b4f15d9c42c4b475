# Prints what mutagen reads from a media file as JSON, in the shape the
# reader tests compare with: {"title": [...], "artist": [...], "album": [...],
# "genre": [...], "provider": [...], "pictures": [[type, mime, desc, len]]}.
import json
import sys

import mutagen
from mutagen.id3 import ID3
from mutagen.flac import FLAC, Picture
import base64
from mutagen._vorbis import VComment

path = sys.argv[1]
out = {"title": [], "artist": [], "album": [], "genre": [], "provider": [], "pictures": []}


def from_id3(tags):
    for key, frame in (("title", "TIT2"), ("artist", "TPE1"), ("album", "TALB")):
        for f in tags.getall(frame):
            out[key] += [str(t) for t in f.text]
    for f in tags.getall("TCON"):
        out["genre"] += list(f.genres)
    for f in tags.getall("TXXX"):
        if f.desc == "KARAOKE_PROVIDER":
            out["provider"] += [str(t) for t in f.text]
    for f in tags.getall("APIC"):
        out["pictures"].append([f.type, f.mime, f.desc, len(f.data)])


def from_vorbis(tags, pictures):
    for key, name in (("title", "title"), ("artist", "artist"), ("album", "album"),
                      ("genre", "genre"), ("provider", "karaoke_provider")):
        for k, v in tags:
            if k.lower() == name:
                out[key].append(v)
    for p in pictures:
        out["pictures"].append([p.type, p.mime, p.desc, len(p.data)])


try:
    f = mutagen.File(path)
except Exception:
    f = None
if isinstance(f, FLAC):
    from_vorbis(f.tags or [], f.pictures)
elif f is not None and isinstance(f.tags, ID3):
    from_id3(f.tags)
elif f is not None and isinstance(f.tags, VComment):
    pics = []
    for k, v in f.tags:
        if k.lower() == "metadata_block_picture":
            try:
                pics.append(Picture(base64.b64decode(v)))
            except Exception:
                pass
    from_vorbis([(k, v) for k, v in f.tags if k.lower() != "metadata_block_picture"], pics)
else:
    try:
        from_id3(ID3(path))
    except Exception:
        pass
print(json.dumps(out, sort_keys=True))
