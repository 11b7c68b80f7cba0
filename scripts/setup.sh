#!/usr/bin/env bash
# Installs what the player needs on a plain Debian 12, in two sets:
#
#   scripts/setup.sh play     building and running the player (scripts/play.sh)
#   scripts/setup.sh test     that, and the tests, their tools, the package's
#                             checks, the fuzzers and what tools/ uses (scripts/test.sh)
#   scripts/setup.sh --bench  all of it, and the peers the benchmark measures
#                             the player beside (scripts/bench.sh)
#
# With no argument it installs the test set. As root it runs apt-get;
# otherwise it prints the exact line to run.
set -euo pipefail

# Building and running: the compiler and CMake, the libraries CMake looks for
# (src/CMakeLists.txt and the top one), the window's console font and the
# Unifont glyphs it lacks, and the certificates the disc-name lookup's HTTPS needs.
play_packages=(
  g++
  cmake
  make
  pkg-config
  libncurses-dev
  libavformat-dev
  libavcodec-dev
  libswresample-dev
  libcdio-dev
  libsamplerate0-dev
  libflac-dev
  libcdio-paranoia-dev
  libpulse-dev
  libasound2-dev
  libsystemd-dev
  libsdl2-dev
  libx11-dev
  libxcb1-dev
  zlib1g-dev
  console-setup-linux
  unifont
  libdiscid-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  ca-certificates
)

# The rest, one package a line: the tests and their tools, the Debian
# package's checks, the fuzzers (clang), the format check, and what the
# README's other commands use (python3 draws the screenshot).
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  tmux
  # the tests' sound files, written with these encoders (jmac writes APE)
  libsndfile1-dev
  ffmpeg
  wavpack
  flac
  libjmac-java
  default-jre-headless
  # a recording past 4 GB (RF64) read back by soxi
  sox
  libasound2-plugins
  pulseaudio
  dbus
  playerctl
  faketime
  clang
  libclang-rt-14-dev
  python3
  valgrind
  xvfb
  xdotool
  openbox
  x11-apps
  libxtst-dev
  libxdamage-dev
  dpkg-dev
  debhelper
  lintian
  desktop-file-utils
  appstream
  man-db
  clang-format
)

packages=()
[ $# -eq 0 ] && set -- test
for set in "$@"; do
  case $set in
    play) packages+=("${play_packages[@]}") ;;
    test) packages+=("${play_packages[@]}" "${test_packages[@]}") ;;
    --bench) packages+=("${play_packages[@]}" "${test_packages[@]}" cmus mpv) ;;
    *) echo "setup: unknown set \"$set\" (play, test or --bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "setup: missing packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
