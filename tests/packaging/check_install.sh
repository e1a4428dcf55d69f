#!/usr/bin/env bash
# Installs a build into a scratch prefix and validates what desktops read.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
id=example.corvanti.Corvanti

cmake --install "$build" --prefix "$prefix" >/dev/null

test -x "$prefix/bin/corvanti"
desktop-file-validate "$prefix/share/applications/$id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null
for size in 16 24 32 48 128; do
  file "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" | grep -q "$size x $size"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
