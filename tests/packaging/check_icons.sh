#!/usr/bin/env bash
# The Windows icon holds the nine images the program is drawn in, and the
# PNGs for the desktop and the window have the sizes their names say.
set -euo pipefail
icons=$1

expected='16 8
24 8
32 8
48 8
16 32
24 32
32 32
48 32
128 32'
actual=$(icotool -l "$icons/corvanti.ico" | sed -E 's/.*--width=([0-9]+).*--bit-depth=([0-9]+).*/\1 \2/')
if [ "$actual" != "$expected" ]; then
  printf 'corvanti.ico holds:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi

# The window's sizes, and 64 and 256 for the desktop's icon theme.
for size in 16 24 32 48 64 128 256; do
  png="$icons/png/corvanti-$size.png"
  file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || {
    echo "$png: $(file -b "$png")" >&2
    exit 1
  }
done
