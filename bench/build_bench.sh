#!/usr/bin/env bash
# Build benchmark: generates song libraries of several sizes and reports the
# build's wall time, peak memory and index sizes next to the floor measured
# in the same run (a plain listing of the tree plus one open/read/close per
# song).
#
#   bench/build_bench.sh [--tagged] [BUILD_DIR] [SIZES...]
#                                     default: build/release 10000 100000 300000
#
# The songs are empty files, so the build's provider probe gives up after
# its first read. With --tagged they are small real files instead (ffmpeg
# encodes, mutagen tags a KARAOKE_PROVIDER item into every mp3, mp4, m4a,
# ogg, flac and wav song), so the probe reads each tag: the ID3v2 reader for
# mp3, the tag library's entry for the others.
#
# BUILD_DIR must hold a Release build of olnar-indexer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tagged=0
if [ "${1:-}" = "--tagged" ]; then tagged=1; shift; fi
build=${1:-$root/build/release}
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(10000 100000 300000); fi
bin="$build/src/olnar-indexer"
[ -x "$bin" ] || { echo "no olnar-indexer in $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing: run scripts/deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++17 -o "$work/build_floor" "$root/bench/build_floor.cpp"

gen_args=()
if ((tagged)); then
  t="$work/templates"
  mkdir -p "$t"
  ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.1 -ac 1 -ar 22050 "$t/base.wav"
  ffmpeg -v error -i "$t/base.wav" -c:a libmp3lame -b:a 32k "$t/song.mp3"
  ffmpeg -v error -i "$t/base.wav" -c:a flac "$t/song.flac"
  ffmpeg -v error -i "$t/base.wav" -c:a libvorbis "$t/song.ogg"
  ffmpeg -v error -i "$t/base.wav" -c:a aac -b:a 32k "$t/song.m4a"
  cp "$t/base.wav" "$t/song.wav"
  cp "$t/song.m4a" "$t/song.mp4"
  /usr/bin/python3 - "$t" <<'PY'
import sys, mutagen
from mutagen import id3
from mutagen.mp4 import MP4FreeForm
folder = sys.argv[1]
for ext in ("mp3", "flac", "ogg", "m4a", "mp4", "wav"):
    path = f"{folder}/song.{ext}"
    if ext == "mp3":
        t = id3.ID3()
    else:
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        t = f.tags
    if ext in ("mp3", "wav"):
        for frame in (id3.TIT2(encoding=3, text="Song"), id3.TPE1(encoding=3, text="Artist"),
                      id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER", text="SF")):
            t.add(frame)
    elif ext in ("m4a", "mp4"):
        t["\xa9nam"], t["\xa9ART"] = "Song", "Artist"
        t["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(b"SF")]
    else:
        t["TITLE"], t["ARTIST"], t["KARAOKE_PROVIDER"] = "Song", "Artist", "SF"
    if ext == "mp3":
        t.save(path)
    else:
        f.save()
PY
  rm "$t/base.wav"
  gen_args=(--templates "$t")
fi

# Seconds and peak KiB of one command, best of three by wall time.
measure() {
  local best_s="" best_kb=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null
    read -r s kb < "$work/time"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

printf '%-8s %9s %9s %7s %10s %10s %12s %10s %10s\n' songs files floor_s build_s ratio peak_MiB tracks.tsv postings keys.fst
for n in "${sizes[@]}"; do
  lib="$work/lib$n"
  /usr/bin/python3 "$root/bench/gen_library.py" "$lib" "$n" "${gen_args[@]}"
  files=$(find "$lib" -type f | wc -l)
  # Warm the cache once so both sides read from memory.
  "$work/build_floor" "$lib" > /dev/null
  read -r floor_s _ < <(measure "$work/build_floor" "$lib")
  read -r build_s build_kb < <(measure "$bin" build --media-root "$lib" --out "$work/idx$n")
  ratio=$(awk "BEGIN{printf \"%.2f\", ($floor_s > 0 ? $build_s / $floor_s : 0)}")
  size() { stat -c %s "$work/idx$n/$1"; }
  printf '%-8s %9s %9s %7s %10s %10.1f %12s %10s %10s\n' "$n" "$files" "$floor_s" "$build_s" "$ratio" \
    "$(awk "BEGIN{print $build_kb / 1024}")" "$(size tracks.tsv)" "$(size postings.tsv)" "$(size keys.fst)"
  rm -rf "$lib" "$work/idx$n"
done
