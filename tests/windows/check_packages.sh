#!/usr/bin/env bash
# The Windows program folder and the zip made from it:
#   check_packages.sh BUILD_DIR
# - the folder holds exactly the program, the Qt DLLs it links, the two
#   plugins, the MinGW runtime and the licences, which name Qt's source;
# - every program file is stripped, corvanti.exe is a GUI program and
#   corvanti-send.exe a console one on Qt Core alone;
# - the zip holds the folder, file for file;
# - the import check of the install fails when a DLL the program needs is
#   missing, and names it.
set -euo pipefail
build=$(realpath "$1")
name=$(basename "$build"/corvanti-*-win64.zip .zip)
folder=$build/packages/$name
zip=$build/$name.zip
finish=$(dirname "$0")/../../packaging/windows/finish.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

expected='LICENSE.txt
Qt6Core.dll
Qt6Gui.dll
Qt6Widgets.dll
corvanti-send.exe
corvanti.exe
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
licenses/Qt-BUILD-INFO.txt
licenses/Qt-GPL-3.0-only.txt
licenses/Qt-LGPL-3.0-only.txt
licenses/Qt-SOURCE.txt
licenses/Qt-debian-copyright.txt
licenses/libgcc-libstdc++-copyright.txt
licenses/libwinpthread-copyright.txt
platforms/qwindows.dll
styles/qmodernwindowsstyle.dll'
listing=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
check "the folder holds the program, its DLLs, plugins and licences, nothing else" test "$listing" = "$expected"
[ "$listing" = "$expected" ] || diff <(echo "$expected") <(echo "$listing") || true

unstripped=()
while IFS= read -r f; do
  if x86_64-w64-mingw32-objdump -h "$f" | grep -E ' \.debug_| \.symtab' >/dev/null; then unstripped+=("${f#"$folder"/}"); fi
  # A stripped PE has no COFF symbol table.
  if x86_64-w64-mingw32-objdump -t "$f" 2>/dev/null | grep '^\[ *[0-9]' >/dev/null; then unstripped+=("${f#"$folder"/}"); fi
done < <(find "$folder" -name '*.exe' -o -name '*.dll')
check "every program file stripped${unstripped:+ (not: ${unstripped[*]})}" test ${#unstripped[@]} -eq 0

gui_program() { x86_64-w64-mingw32-objdump -p "$folder/corvanti.exe" | grep -E '^Subsystem\s+00000002\s+\(Windows GUI\)' >/dev/null; }
check "corvanti.exe is a GUI program: no console window" gui_program
console_program() { x86_64-w64-mingw32-objdump -p "$folder/corvanti-send.exe" | grep -E '^Subsystem\s+00000003\s+\(Windows CUI\)' >/dev/null; }
check "corvanti-send.exe is a console program: a script reads what it prints" console_program
# corvanti-send has no window: Qt Core alone.
qt_core_only() {
  local imports; imports=$(x86_64-w64-mingw32-objdump -p "$folder/corvanti-send.exe" | sed -n 's/^\s*DLL Name: //p')
  grep -qx Qt6Core.dll <<<"$imports" && ! grep -qE '^Qt6(Gui|Widgets)\.dll$' <<<"$imports"
}
check "corvanti-send.exe links Qt Core alone" qt_core_only

unzip -q "$zip" -d "$work/zip"
check "the zip holds the folder $name, file for file" diff -r "$folder" "$work/zip/$name"
licences=$work/zip/$name/licenses
check "the licences in the zip: ours" grep -q '^MIT License\|Permission is hereby granted' "$work/zip/$name/LICENSE.txt"
lgpl_and_gpl() {
  grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$licences/Qt-LGPL-3.0-only.txt" &&
    grep -q 'GNU GENERAL PUBLIC LICENSE' "$licences/Qt-GPL-3.0-only.txt" &&
    grep -q 'Version 3, 29 June 2007' "$licences/Qt-GPL-3.0-only.txt"
}
check "the licences in the zip: Qt's LGPL 3 and the GPL 3 it builds on" lgpl_and_gpl
check "the licences in the zip: the copyright of Qt's bundled code, in Debian's format" \
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/' "$licences/Qt-debian-copyright.txt"
# The source named is the one the DLLs were built from.
built_from=$(sed -nE 's/^source: +Debian source package ([^ ]+ [^ ]+) .*/\1/p' "$licences/Qt-BUILD-INFO.txt")
source_named() {
  [ -n "$built_from" ] && grep -qF "apt-get source ${built_from/ /=}" "$licences/Qt-SOURCE.txt" &&
    grep -qF "https://sources.debian.org/src/${built_from/ //}/" "$licences/Qt-SOURCE.txt"
}
check "the licences in the zip: where Qt's source is (${built_from:-no source in BUILD-INFO.txt})" source_named
check "the licences in the zip: the MinGW runtime's notices, winpthreads' among them" \
  grep -q 'winpthreads' "$licences/libwinpthread-copyright.txt"

# The import check itself, on a copy without the threads runtime.
cp -r "$folder" "$work/broken"
rm "$work/broken/libwinpthread-1.dll"
if cmake -DCORVANTI_FOLDER="$work/broken" -DCORVANTI_OBJDUMP=x86_64-w64-mingw32-objdump -P "$finish" \
     >"$work/broken.log" 2>&1; then
  broken_found=no
else
  grep -q 'Qt6Core.dll imports libwinpthread-1.dll' "$work/broken.log" && broken_found=yes || broken_found=no
fi
check "the import check fails on a missing libwinpthread-1.dll and names who imports it" test "$broken_found" = yes
check "the import check passes on the folder as installed" \
  cmake -DCORVANTI_FOLDER="$folder" -DCORVANTI_OBJDUMP=x86_64-w64-mingw32-objdump -P "$finish"
exit $fail
