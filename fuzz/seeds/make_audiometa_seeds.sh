#!/bin/sh
# Makes the seeds of the audio-metadata fuzz targets from tiny files written
# by ffmpeg, flac, metaflac, oggenc, opusenc, mid3v2 and ImageMagick (the
# target of each seed is its folder's name). The container seeds start with
# the byte that makes the target read them as their own type (see
# audiometa_container_fuzz.cpp: 0 FLAC, 1 Vorbis, 2 Opus, 4 WAV, 5 AIFF,
# 6 MPEG). Run from the repository root.
set -e
out=fuzz/seeds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ffmpeg -v error -f lavfi -i sine=sample_rate=8000:duration=0.02 base.wav
ffmpeg -v error -i base.wav -c:a libmp3lame -b:a 8k t.mp3
mid3v2 -t Title -a Artist -T 3/4 --TXXX K:V t.mp3
/usr/bin/python3 -c "
from mutagen.id3 import ID3
t = ID3('t.mp3'); t.save('t.mp3', v2_version=3, v1=2)"
flac -s -o t.flac base.wav && metaflac --set-tag=TITLE=T --set-tag=x=y t.flac
convert -size 1x1 xc:red p.png
flac -s --no-padding -o pic.flac base.wav
metaflac --dont-use-padding --set-tag=TITLE=T --import-picture-from=p.png pic.flac
ffmpeg -v error -i base.wav -c:a aac -b:a 16k -f adts t.aac
oggenc -Q -t T -c K=V -o t.ogg base.wav
opusenc --quiet --title T base.wav t.opus
ffmpeg -v error -i base.wav -metadata title=T t.wav
ffmpeg -v error -i base.wav -write_id3v2 1 -metadata title=T t.aiff
cd - >/dev/null
head -c 600 "$tmp/t.mp3" > $out/audiometa_id3_fuzz/v23.id3
seed() { { printf "$1"; head -c "$3" "$tmp/$2"; } > "$out/audiometa_container_fuzz/$2"; }
seed '\000' t.flac 300
seed '\001' t.ogg 4500
seed '\002' t.opus 1200
seed '\004' t.wav 200
seed '\005' t.aiff 400
seed '\006' t.mp3 900

# One seed per reader target.
mkdir -p $out/id3v1_fuzz $out/flac_blocks_fuzz $out/ogg_pages_fuzz $out/vorbis_comment_fuzz \
  $out/riff_chunks_fuzz $out/probe_sync_fuzz
tail -c 125 "$tmp/t.mp3" > $out/id3v1_fuzz/v11.bin
cp "$tmp/pic.flac" $out/flac_blocks_fuzz/picture.flac
head -c 1200 "$tmp/t.opus" > $out/ogg_pages_fuzz/head.opus
# The comment block of the Vorbis file and the picture block of the FLAC file.
/usr/bin/python3 - "$tmp" "$out/vorbis_comment_fuzz" <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
ogg = open(tmp + "/t.ogg", "rb").read()
at = ogg.index(b"\x03vorbis") + 7
open(out + "/vorbis.block", "wb").write(ogg[at:ogg.index(b"\x05vorbis")])
flac = open(tmp + "/pic.flac", "rb").read()
pos = 4
while True:
    head = flac[pos]
    size = int.from_bytes(flac[pos + 1:pos + 4], "big")
    if head & 0x7F == 6:
        open(out + "/png.picture", "wb").write(flac[pos + 4:pos + 4 + size])
    pos += 4 + size
    if head & 0x80:
        break
PY
{ printf '\001'; tail -c +13 "$tmp/t.wav" | head -c 200; } > $out/riff_chunks_fuzz/wave.bin
{ printf '\002'; tail -c +13 "$tmp/t.aiff" | head -c 400; } > $out/riff_chunks_fuzz/aiff.bin
printf '\003INAM\005TitleIART\006ArtistICMT\000' > $out/riff_chunks_fuzz/info.bin
{ printf '\200'; head -c 600 "$tmp/t.aac"; } > $out/probe_sync_fuzz/t.aac
{ printf '\200'; head -c 600 "$tmp/t.mp3"; } > $out/probe_sync_fuzz/t.mp3

# media_entry_fuzz: an edit of a tiny file of every container the entry
# handles, as "E", the edits document, a NUL byte and the file. The files
# come from ffmpeg, oggenc, opusenc, speexenc, flac, wavpack, mpcenc and
# mutagen; DSF, DSDIFF, TAK and Monkey's Audio, which no tool here writes,
# are put together below (TAK by the tests' own builder).
media=$(mktemp -d)
trap 'rm -rf "$tmp" "$media"' EXIT
py=/usr/bin/python3
"$py" tests/tools/olnar-brelwick/tak/make_tak.py "$media/t.tak" --audio 32 \
  --tag Title=T --tag Artist=A
cd "$media"
# -bitexact: sources without the LIST chunk that the encoders would warn about.
ffmpeg -v error -f lavfi -i sine=sample_rate=8000:duration=0.02 -bitexact base.wav
ffmpeg -v error -f lavfi -i sine=sample_rate=44100:duration=0.01 -ac 1 -bitexact b44.wav
ffmpeg -v error -i base.wav -c:a libmp3lame -b:a 8k -id3v2_version 0 t.mp3
ffmpeg -v error -i base.wav -c:a aac -b:a 8k -f adts t.aac
ffmpeg -v error -i base.wav -metadata title=T -metadata artist=A t.wav
ffmpeg -v error -i base.wav -write_id3v2 1 -metadata title=T t.aiff
ffmpeg -v error -i base.wav -c:a aac -b:a 8k -metadata title=T -metadata artist=A t.m4a
ffmpeg -v error -i base.wav -c:a wmav2 -b:a 24k -packet_size 512 -metadata title=T \
  -metadata artist=A t.wma
ffmpeg -v error -i base.wav -c:a pcm_s16le t.caf
flac -s --no-padding -o t.flac base.wav && metaflac --set-tag=TITLE=T --set-tag=ARTIST=A t.flac
oggenc -Q -t T -a A -o t.ogg base.wav
opusenc --quiet --padding 0 --title T base.wav t.opus
speexenc --quiet --title T base.wav t.spx
wavpack -q -y -w Title=T b44.wav -o t.wv
mpcenc --silent --overwrite --title T b44.wav t.mpc
"$py" - <<'PY'
import struct
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, TIT2, TPE1, COMM

# An MP3 without ID3v2 whose APEv2 tag stands before its ID3v1 tag, both
# holding the title, the artist and the track: the report shows one of them,
# and every edit of it makes the primary tag.
import shutil
shutil.copy("t.mp3", "ape.mp3")
ape = APEv2()
ape["Title"] = "Long title"
ape["Artist"] = "A"
ape["Track"] = "4"
ape.save("ape.mp3")
v1 = b"TAG" + b"Long title".ljust(30, b"\0") + b"A".ljust(30, b"\0") + bytes(34) + \
    bytes(29) + b"\x04\xff"
open("ape.mp3", "ab").write(v1)

# ID3v2.3 in front of the MP3 and ID3v2.4 in front of the ADTS stream.
for name, version in (("t.mp3", 3), ("t.aac", 4)):
    tags = ID3()
    tags.add(TIT2(encoding=1, text="T"))
    tags.add(TPE1(encoding=1, text="A"))
    tags.add(COMM(encoding=1, lang="eng", desc="", text="c"))
    tags.save(name, v2_version=version, v1=2 if name == "t.mp3" else 0)

def id3v24(frames):
    body = b"".join(fid + struct.pack(">I", len(data)) + b"\0\0" + data for fid, data in frames)
    n = len(body)
    size = bytes((n >> s) & 0x7F for s in (21, 14, 7, 0))
    return b"ID3\x04\0\0" + size + body

tag = id3v24([(b"TIT2", b"\x03T"), (b"TPE1", b"\x03A")])

# DSF: one channel, one 4096-byte block of DSD silence, the tag after it.
audio = b"\x69" * 4096
fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 1, 1, 2822400, 1, 32768, 4096, 0)
data = b"data" + struct.pack("<Q", 12 + len(audio)) + audio
head_size = 28 + len(fmt) + 12
total = head_size + len(data) - 12 + len(tag)
dsf = b"DSD " + struct.pack("<QQQ", 28, total, 28 + len(fmt) + len(data)) + fmt + data + tag
open("t.dsf", "wb").write(dsf)

# DSDIFF: FVER, PROP with the sample rate, two channels and no compression,
# a little sound data, then an ID3 chunk.
def chunk(cid, body):
    return cid + struct.pack(">Q", len(body)) + body + (b"\0" if len(body) % 2 else b"")
cmpr = b"DSD " + bytes([14]) + b"not compressed" + b"\0"
prop = chunk(b"PROP", b"SND " + chunk(b"FS  ", struct.pack(">I", 2822400)) +
             chunk(b"CHNL", struct.pack(">H", 2) + b"SLFTSRGT") + chunk(b"CMPR", cmpr))
body = b"DSD " + chunk(b"FVER", b"\x01\x05\x00\x00") + prop + chunk(b"DSD ", b"\x69" * 32) + \
    chunk(b"ID3 ", tag)
open("t.dff", "wb").write(b"FRM8" + struct.pack(">Q", len(body)) + body)

# Monkey's Audio: its signature and version, then an APEv2 tag.
open("t.ape", "wb").write(b"MAC \x96\x0f" + bytes(58))
ape = APEv2()
ape["Title"] = "T"
ape["Artist"] = "A"
ape.save("t.ape")
PY
cd - >/dev/null
# A 1x1 grey PNG as a new picture, in base64.
png=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==
pic='{"mime":"image/png","type":3,"description":"front","data":"'$png'"}'
edit() { { printf 'E%s\000' "$2"; cat "$media/$1"; } > "$out/media_entry_fuzz/edit-$1.bin"; }
edit t.mp3 '{"title":"New","year":"2021","track":"2/5","comment":"n"}'
edit ape.mp3 '{"artist":"B","track":"3"}'
edit t.aac '{"title":"New","album":"Al","artist":""}'
edit t.wav '{"title":"New","artist":"B","genre":"Pop"}'
edit t.aiff '{"title":"New","comment":"n","__artwork":['"$pic"']}'
edit t.flac '{"__values":{"artist":["One","Two"]},"__custom":{"MYNOTE":["calm"]}}'
edit t.ogg '{"title":"New","year":"1999","__artwork":['"$pic"']}'
edit t.opus '{"title":"New","genre":"Pop","track":"1"}'
edit t.spx '{"title":"New","artist":"B"}'
edit t.m4a '{"title":"New","track":"1/2","album":"Al"}'
edit t.wma '{"title":"New","artist":"B","year":"2020"}'
edit t.caf '{"title":"New","artist":"B"}'
edit t.dsf '{"title":"New","album":"Al"}'
edit t.dff '{"title":"New","artist":"B"}'
edit t.tak '{"title":"New","year":"2001"}'
edit t.ape '{"title":"New","artist":"B"}'
edit t.mpc '{"title":"New","album":"Al"}'
edit t.wv '{"title":"New","__custom":{"My Note":["calm"]}}'

# apev2_fuzz: two empty APEv2 footers back to back. Writing the empty tag
# read from the last one back must be refused, and leave the bytes alone:
# the footer before it would still read as a tag.
footer='APETAGEX\320\007\000\000\040\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
printf "$footer$footer" > $out/apev2_fuzz/two-empty-footers.bin
