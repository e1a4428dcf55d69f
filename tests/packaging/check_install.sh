#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what desktops, software
# centres, man and a Debian system read there.
#   check_install.sh BUILD SOURCE VERSION
set -euo pipefail
build=$1 source=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
id=example.corvanti.Corvanti
fail=0
bad() { echo "$*" >&2; fail=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

test -x "$prefix/bin/corvanti" || bad "no program"

# Desktop entry and AppStream data.
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || bad "desktop entry does not validate"
grep -qx "Icon=$id" "$desktop" || bad "desktop entry names another icon"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
report=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) || bad "$report"
if grep -E '^[EW]: ' <<<"$report"; then bad "AppStream data has errors or warnings"; fi
for want in '<project_license>MIT</project_license>' '<url type="bugtracker">https://corvanti.example/' \
            '<url type="help">https://corvanti.example/' '<screenshot type="default">' \
            "<release version=\"$version\""; do
  grep -qF -- "$want" "$metainfo" || bad "AppStream data lacks $want"
done
grep -A3 "<release version=\"$version\"" "$metainfo" | grep -q '<description>' ||
  bad "release $version has no description"
# The screenshot's stated size is the window picture's.
picture=$(file -b "$source/docs/window.png" | sed -nE 's/^PNG image data, ([0-9]+) x ([0-9]+),.*/width="\1" height="\2"/p')
grep -q "<image type=\"source\" $picture>" "$metainfo" || bad "screenshot size is not docs/window.png's ($picture)"

# Icons: every size in the hicolor set, and the drawing.
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
  file "$png" 2>&1 | grep -q "PNG image data, $size x $size," || bad "$png: $(file -b "$png" 2>&1)"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || bad "no scalable icon"

# The manual page renders without a warning and covers the troubleshooting.
man=$prefix/share/man/man1/corvanti.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || bad "man fails on $man"
[ -z "$warnings" ] || bad "man warns: $warnings"
text=$(MANWIDTH=80 man -l "$man" 2>/dev/null | col -b)
for want in TROUBLESHOOTING 'Serial Port not find' dialout /var/lock/LCK..ttyUSB0 ModemManager ttyACM \
            'no options' 'environment'; do
  grep -qF -- "$want" <<<"$text" || bad "manual page lacks \"$want\""
done

# Compressed as gzip -9n would: byte for byte, no name, no time stamp.
doc=$prefix/share/doc/corvanti
for pair in "$man:$source/docs/corvanti.1" "$doc/changelog.gz:$source/packaging/debian/changelog"; do
  gzip -9nc "${pair#*:}" | cmp -s - "${pair%%:*}" || bad "${pair%%:*} is not gzip -9n of ${pair#*:}"
done
changelog_version=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || bad "changelog is at $changelog_version, the package at $version"

# Machine-readable copyright with the licence the project carries.
copyright=$doc/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "copyright is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || bad "copyright has no Files: * paragraph"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qx "Copyright: $holder" "$copyright" || bad "copyright does not name $holder"
# The licence text in the copyright file, unfolded, is LICENSE's after its
# title and copyright line.
diff <(tac "$copyright" | sed '/^License: Expat$/q' | tac | tail -n +2 | sed -E 's/^ //; s/^\.$//') \
     <(tail -n +5 "$source/LICENSE") >/dev/null || bad "copyright's licence text differs from LICENSE"
exit "$fail"
