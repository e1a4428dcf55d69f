#!/usr/bin/env bash
# Checks a Debian package's control fields and files.
#   check_package.sh DEB ARCH VERSION
# ARCH is the architecture the package was built for, VERSION its full
# version (1.0.0.0-1+deb13). The libraries it must depend on are named as
# this system names them for ARCH (libqt6core6 on Debian 12, libqt6core6t64
# on Debian 13): the packages that hold the libraries its program links.
set -euo pipefail
deb=$1 arch=$2 version=$3
id=example.corvanti.Corvanti
fail=0
bad() { echo "$deb: $*" >&2; fail=1; }
[ -f "$deb" ] || { echo "no package $deb; made: $(ls "$(dirname "$deb")")" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ "$(basename "$deb")" = "corvanti_${version}_$arch.deb" ] || bad "file name is not corvanti_${version}_$arch.deb"
for field in Package:corvanti Version:"$version" Architecture:"$arch"; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || bad "${field%%:*} is '$value', expected '${field#*:}'"
done

# Each library the program links, by the package of this system that holds
# it for ARCH; and the fonts the window falls back on.
dpkg-deb -x "$deb" "$work"
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
needed=$(readelf -dW "$work/usr/bin/corvanti" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for library in Qt6Core Qt6Gui Qt6Widgets; do
  grep -q "^lib$library\.so\." <<<"$needed" || bad "the program does not link lib$library"
done
# corvanti-ports has no window: Qt Core alone.
ports_needed=$(readelf -dW "$work/usr/bin/corvanti-ports" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
grep -q '^libQt6Core\.so\.' <<<"$ports_needed" || bad "corvanti-ports does not link libQt6Core"
if grep -E '^libQt6(Gui|Widgets|DBus|XcbQpa)\.so\.' <<<"$ports_needed"; then bad "corvanti-ports links a GUI library"; fi
# Nor has corvanti-send.
send_needed=$(readelf -dW "$work/usr/bin/corvanti-send" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
grep -q '^libQt6Core\.so\.' <<<"$send_needed" || bad "corvanti-send does not link libQt6Core"
if grep -E '^libQt6(Gui|Widgets|DBus|XcbQpa)\.so\.' <<<"$send_needed"; then bad "corvanti-send links a GUI library"; fi
wanted=(fonts-liberation2)
for soname in $(sort -u <<<"$needed"$'\n'"$ports_needed"$'\n'"$send_needed"); do
  holder=$(dpkg-query -S "*/$triplet/$soname" 2>/dev/null |
           awk -v tail="/$triplet/$soname" '$NF ~ "^(/usr)?/lib/" && substr($NF, length($NF) - length(tail) + 1) == tail {
                                              sub(/:.*/, "", $1); print $1 }' | head -n 1) || true
  if [ -n "$holder" ]; then wanted+=("$holder"); else bad "no package of this system holds $soname for $arch"; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/[ :(].*//')
for want in "${wanted[@]}"; do
  grep -qxF -- "$want" <<<"$depended" || bad "Depends lacks $want: $depends"
done
# The serial port is our own code, not a library's.
if grep -q serialport <<<"$depends"; then bad "Depends names a serial port library: $depends"; fi

# The long description: two to four lines, each below 80 columns as shown.
description=$(dpkg-deb -f "$deb" Description | tail -n +2)
lines=$(wc -l <<<"$description")
[ "$lines" -ge 2 ] && [ "$lines" -le 4 ] || bad "long description has $lines lines"
while IFS= read -r line; do
  [ ${#line} -lt 80 ] || bad "description line of ${#line} columns: $line"
done <<<"$description"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/corvanti ./usr/bin/corvanti-ports ./usr/bin/corvanti-send \
            ./usr/share/man/man1/corvanti-ports.1.gz ./usr/share/man/pt_BR/man1/corvanti-ports.1.gz \
            ./usr/share/man/man1/corvanti-send.1.gz ./usr/share/man/pt_BR/man1/corvanti-send.1.gz \
            "./usr/share/applications/$id.desktop" \
            "./usr/share/metainfo/$id.metainfo.xml" \
            ./usr/share/man/man1/corvanti.1.gz \
            ./usr/share/man/pt_BR/man1/corvanti.1.gz \
            ./usr/share/doc/corvanti/copyright \
            ./usr/share/doc/corvanti/changelog.Debian.gz \
            "./usr/share/icons/hicolor/scalable/apps/$id.svg"; do
  grep -qx -- "$want" <<<"$files" || bad "lacks $want"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx -- "./usr/share/icons/hicolor/${size}x$size/apps/$id.png" <<<"$files" || bad "lacks the $size px icon"
done
# The changelog is the package's: stamped with its version.
changelog_version=$(zcat "$work/usr/share/doc/corvanti/changelog.Debian.gz" 2>/dev/null | dpkg-parsechangelog -l - -S Version || true)
[ "$changelog_version" = "$version" ] || bad "changelog.Debian.gz is at '$changelog_version', the package at $version"
if grep -qx ./usr/share/doc/corvanti/changelog.gz <<<"$files"; then bad "ships the source's changelog.gz beside changelog.Debian.gz"; fi
# Nothing of the build or the tests ships.
if grep -E 'tst_|bench_|fuzz_|\.a$|/include/' <<<"$files"; then
  bad "ships build leftovers"
fi
# Every file and folder root's, with Debian's modes.
if dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/)' | grep .; then
  bad "has entries not owned by root or with unusual modes"
fi
exit "$fail"
