#!/bin/sh
# Makes the seeds of the audio-metadata fuzz targets from tiny files written
# by ffmpeg, flac, oggenc, opusenc and mid3v2. The container seeds start with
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
