#!/usr/bin/env bash
# Makes a PNG picture of the main screen from a headless run of the player.
# Usage: tools/screenshot.sh ZEMOTRA_BINARY OUT.png
set -euo pipefail
binary=${1:?usage: tools/screenshot.sh ZEMOTRA_BINARY OUT.png}
out=${2:?usage: tools/screenshot.sh ZEMOTRA_BINARY OUT.png}
tools=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(realpath -m "$out")
(cd "$work" && ZEMO="300 D0" "$binary" --headless --script "$tools/screenshot.script")
python3 "$tools/screenshot.py" "$work/screenshot-screen.txt" "$work/screenshot-attrs.txt" \
  "$work/screenshot-palette.txt" "$out"
