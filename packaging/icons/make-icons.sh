#!/usr/bin/env bash
# Renders corvanti.svg into the program's icon set: PNGs for the desktop's
# icon theme and for the window (64 and 256 pixels for the theme only), and
# the Windows icon corvanti.ico with
# 16, 24, 32 and 48 pixels at 8 bits per pixel and 16, 24, 32, 48 and 128
# pixels at 32 bits per pixel. Run it after changing the drawing and commit
# what it writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
mkdir -p png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

truecolor=()
for size in 16 24 32 48 128; do
  rsvg-convert -w "$size" -h "$size" corvanti.svg -o "png/corvanti-$size.png"
  truecolor+=("png/corvanti-$size.png")
done
for size in 64 256; do
  rsvg-convert -w "$size" -h "$size" corvanti.svg -o "png/corvanti-$size.png"
done

# 8 bits per pixel: 255 colours and a one-bit transparency mask.
palette=()
for size in 16 24 32 48; do
  convert "png/corvanti-$size.png" -channel A -threshold 50% +channel -colors 255 \
    "PNG8:$work/corvanti-$size-8bpp.png"
  palette+=("$work/corvanti-$size-8bpp.png")
done

icotool -c -o corvanti.ico -b 8 "${palette[@]}" -b 32 "${truecolor[@]}"
icotool -l corvanti.ico
