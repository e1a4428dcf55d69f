#!/usr/bin/env bash
# Compiles the Windows resource script as a Windows build would, reads the
# compiled resources back, and checks the version record and the main icon.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$(dirname "$script")"
x86_64-w64-mingw32-windres --preprocessor=cpp -i "$(basename "$script")" -O res -o "$work/corvanti.res"
x86_64-w64-mingw32-windres -i "$work/corvanti.res" -O rc -o "$work/decompiled.rc"
rc="$work/decompiled.rc"

fail=0
expect() { # a pattern the compiled resources must show
  grep -Eq -- "$1" "$rc" || { echo "missing: $1" >&2; fail=1; }
}
expect '^ FILEVERSION 1, 0, 0, 0$'
expect '^ PRODUCTVERSION 1, 0, 0, 0$'
expect 'BLOCK "041604E4"'
expect 'VALUE "Translation", 0x416, 1252'
expect 'VALUE "FileVersion", "1.0.0.0"'
expect 'VALUE "ProductVersion", "1.0.0.0"'
expect '^LANGUAGE 22, 1$'
expect '"MAINICON" 14 /\* RT_GROUP_ICON \*/'
expect 'Has 9 elements'

# Every other text of the record is empty.
others=$(grep -E '^ *VALUE "' "$rc" | grep -vE '"(Translation|FileVersion|ProductVersion)"' | grep -vE ', ""$' || true)
if [ -n "$others" ]; then
  printf 'text fields that should be empty:\n%s\n' "$others" >&2
  fail=1
fi

# The group's images in order: width and bits per pixel.
images=$(grep -E 'Element no' "$rc" | sed -E 's/^ *"\\([0-7]+)\\.*", 1, ([0-9]+),.*/\1 \2/')
expected_images=$'020 8\n030 8\n040 8\n060 8\n020 32\n030 32\n040 32\n060 32\n200 32'
if [ "$images" != "$expected_images" ]; then
  printf 'icon images (octal width, bits):\n%s\n' "$images" >&2
  fail=1
fi

exit "$fail"
