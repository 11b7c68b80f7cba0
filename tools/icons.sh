#!/usr/bin/env bash
# Renders the icon's PNG sizes from its SVG (Debian package librsvg2-bin).
# Usage: tools/icons.sh
set -euo pipefail
icons=$(cd "$(dirname "$0")/../data/icons" && pwd)
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/zemotra.svg" -o "$icons/zemotra-$size.png"
done
