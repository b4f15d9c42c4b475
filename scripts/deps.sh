#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing, so a second run costs nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev rapidjson-dev
  python3 python3-mutagen
  ffmpeg flac vorbis-tools opus-tools speex wavpack musepack-tools atomicparsley
  imagemagick libimage-exiftool-perl libtag1-dev
  clang-19 libclang-rt-19-dev
  fzf hyperfine strace
  # The Windows stage: the cross compiler and Wine to run its tests.
  g++-mingw-w64-x86-64-posix wine64
)
# Named packages instead, when given: scripts/deps.sh clang-19 ...
if (($#)); then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  # Read whole, then matched: `| grep -q` could end before dpkg-query has
  # written everything, and pipefail would count its SIGPIPE as "missing".
  status=$(dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null || true)
  if [[ $status != *"install ok installed"* ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
