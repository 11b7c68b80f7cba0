#!/usr/bin/env bash
# Builds the player and starts it on the emulated machine (card at 0x300,
# drive 0 of type 7 with the built-in disc). Arguments go to the player.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" play
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DZEMO_TESTS=OFF >/dev/null
cmake --build "$top/build/release" -j "$(nproc)" --target zemotra >/dev/null
exec "$top/build/release/src/zemotra" "$@"
