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

# apev2_fuzz: two empty APEv2 footers back to back. Writing the empty tag
# read from the last one back must be refused, and leave the bytes alone:
# the footer before it would still read as a tag.
footer='APETAGEX\320\007\000\000\040\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
printf "$footer$footer" > $out/apev2_fuzz/two-empty-footers.bin
