#!/usr/bin/env bash
# Installs what building and testing the player needs on a plain Debian 12.
# As root it runs apt-get; otherwise it prints the exact line to run.
# With --bench, also the peers the benchmark measures the player beside.
set -euo pipefail

# One package a line: the build, the tests and their tools, and what the
# README's other commands use (python3 and unifont draw the screenshot).
packages=(
  g++
  cmake
  make
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libncurses-dev
  tmux
  libavformat-dev
  libavcodec-dev
  libswresample-dev
  # the tests' sound files, written with these encoders (jmac writes APE)
  libsndfile1-dev
  ffmpeg
  wavpack
  flac
  libjmac-java
  default-jre-headless
  # a recording past 4 GB (RF64) read back by soxi
  sox
  libcdio-dev
  libsamplerate0-dev
  libflac-dev
  libcdio-paranoia-dev
  libpulse-dev
  libasound2-dev
  libasound2-plugins
  pulseaudio
  libsystemd-dev
  dbus
  playerctl
  faketime
  clang
  libclang-rt-14-dev
  python3
  unifont
  valgrind
  libsdl2-dev
  libx11-dev
  libxcb1-dev
  zlib1g-dev
  console-setup-linux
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
  libdiscid-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  ca-certificates
)

if [ "${1:-}" = "--bench" ]; then
  packages+=(cmus mpv)
fi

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
