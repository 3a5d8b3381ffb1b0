#!/usr/bin/env bash
# Renders the application icon (resources/pictures/AboutIcon.svg) into the PNG sizes of the hicolor
# theme under resources/icons/. The PNGs are committed; run this after changing the drawing.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$top/resources/pictures/AboutIcon.svg" \
    -o "$top/resources/icons/wrenbox-$size.png"
done
