#!/usr/bin/env bash
# Makes data/frequenz.ico, the Windows program's icon, from data/frequenz.svg: one PNG a size
# with rsvg-convert (Debian: librsvg2-bin), packed with icotool (Debian: icoutils). The .ico is
# committed; run this again after a change of the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" data/frequenz.svg -o "$work/$size.png"
    pngs+=("$work/$size.png")
done
# The large one stays PNG inside the .ico, the small ones bitmaps, as Windows prefers.
icotool -c -o data/frequenz.ico -r "$work/256.png" "${pngs[@]:0:5}"
echo "data/frequenz.ico: $(stat -c %s data/frequenz.ico) bytes"
