#!/usr/bin/env bash
# Makes a PNG picture of the player's window, 25 seconds into playing the
# built-in disc, on a virtual X server of its own (Xvfb, xdotool, xwd).
# Usage: tools/window-screenshot.sh ZEMOTRA_BINARY OUT.png
set -euo pipefail
binary=$(realpath "${1:?usage: tools/window-screenshot.sh ZEMOTRA_BINARY OUT.png}")
out=$(realpath -m "${2:?usage: tools/window-screenshot.sh ZEMOTRA_BINARY OUT.png}")
tools=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=""
player=""
cleanup() {
  # The player ends first, its window closed on a display still there.
  if [ -n "$player" ]; then
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A screen on which the window opens at twice the page's size.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -1 "$work/display")"
(cd "$work" && ZEMO="300 D0" exec "$binary" --window --no-audio --no-mpris) &
player=$!
sleep 25
window=$(xdotool search --onlyvisible --pid "$player" | head -1)
xwd -silent -id "$window" -out "$work/window.xwd"
python3 "$tools/xwd_to_png.py" "$work/window.xwd" "$out"
