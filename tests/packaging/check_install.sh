#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what desktops, software
# centres, man and a Debian system read there, in English and in Brazilian
# Portuguese.
#   check_install.sh BUILD SOURCE VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
id=example.corvanti.Corvanti
fail=0
bad() { echo "$*" >&2; fail=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

test -x "$prefix/bin/corvanti" || bad "no program"
# The port listing goes beside the console on Linux.
test -x "$prefix/bin/corvanti-ports" || bad "no corvanti-ports"
# And the board's commands from a script.
test -x "$prefix/bin/corvanti-send" || bad "no corvanti-send"

# Desktop entry and AppStream data.
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || bad "desktop entry does not validate"
grep -qx "Icon=$id" "$desktop" || bad "desktop entry names another icon"
# Each text a menu shows has a Portuguese twin, translated.
for key in GenericName Comment Keywords; do
  english=$(sed -n "s/^$key=//p" "$desktop")
  portuguese=$(sed -n "s/^$key\[pt_BR\]=//p" "$desktop")
  [ -n "$portuguese" ] || bad "desktop entry has no $key[pt_BR]"
  [ "$portuguese" != "$english" ] || bad "desktop entry's $key[pt_BR] is the English text"
done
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
# The summary, each screenshot caption and each paragraph or list item of
# every description (the component's and each release's) in Portuguese too.
python3 - "$metainfo" <<'PY' || bad "AppStream data lacks Portuguese (pt-BR) texts"
import sys
import xml.etree.ElementTree as ET
LANG = '{http://www.w3.org/XML/1998/namespace}lang'
root = ET.parse(sys.argv[1]).getroot()
fail = 0
def twins(parent, tag, where):
    global fail
    english = [' '.join(e.text.split()) for e in parent.findall(tag) if LANG not in e.attrib]
    portuguese = [' '.join(e.text.split()) for e in parent.findall(tag) if e.get(LANG) == 'pt-BR']
    if len(portuguese) != len(english):
        print(f'{where}: {len(english)} <{tag}> in English, {len(portuguese)} in pt-BR', file=sys.stderr)
        fail = 1
    for text in set(english) & set(portuguese):
        print(f'{where}: <{tag} xml:lang="pt-BR"> is the English text: {text}', file=sys.stderr)
        fail = 1
twins(root, 'summary', 'component')
for screenshot in root.iter('screenshot'):
    twins(screenshot, 'caption', 'screenshot')
descriptions = [('component', root.find('description'))]
descriptions += [(f"release {r.get('version')}", r.find('description')) for r in root.iter('release')]
for where, description in descriptions:
    if description is None:
        print(f'{where}: no description', file=sys.stderr)
        fail = 1
        continue
    twins(description, 'p', where)
    for ul in description.iter('ul'):
        twins(ul, 'li', where)
sys.exit(fail)
PY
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
for want in TROUBLESHOOTING 'Serial Port not find' dialout /run/lock/LCK..ttyUSB0 /var/lock 'lock folder' \
            ModemManager ttyACM 'no options' 'environment'; do
  grep -qF -- "$want" <<<"$text" || bad "manual page lacks \"$want\""
done

# The Portuguese page: as clean, as complete, and the one man shows in a
# pt_BR locale.
man_pt=$prefix/share/man/pt_BR/man1/corvanti.1.gz
warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_pt" 2>&1 >/dev/null) || bad "man fails on $man_pt"
[ -z "$warnings" ] || bad "man warns: $warnings"
# Justified lines have runs of spaces: looked for on one line, single-spaced.
text=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$man_pt" 2>/dev/null | col -b | tr -s '[:space:]' ' ')
for want in NOME DESCRIÇÃO 'SOLUÇÃO DE PROBLEMAS' 'Serial Port not find' dialout /run/lock/LCK..ttyUSB0 \
            /var/lock 'pasta de travas' ModemManager ttyACM 'não aceita opções' 'variáveis de ambiente'; do
  grep -qF -- "$want" <<<"$text" || bad "Portuguese manual page lacks \"$want\""
done
# corvanti-ports's pages, as clean, and covering what it tells.
ports_man=$prefix/share/man/man1/corvanti-ports.1.gz
ports_man_pt=$prefix/share/man/pt_BR/man1/corvanti-ports.1.gz
for page in "$ports_man" "$ports_man_pt"; do
  warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || bad "man fails on $page"
  [ -z "$warnings" ] || bad "man warns: $warnings"
done
text=$(MANWIDTH=80 man -l "$ports_man" 2>/dev/null | col -b | tr -s '[:space:]' ' ')
for want in 'corvanti-ports [--json]' 'COM1 to COM12' 'never opens' /dev/serial/by-id dialout 'log in again' \
            ModemManager ID_MM_DEVICE_IGNORE /run/lock 'EXIT STATUS' NO_COLOR; do
  grep -qF -- "$want" <<<"$text" || bad "corvanti-ports's manual page lacks \"$want\""
done
text=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$ports_man_pt" 2>/dev/null | col -b | tr -s '[:space:]' ' ')
for want in NOME 'corvanti-ports [--json]' 'COM1 a COM12' 'nunca abre' /dev/serial/by-id dialout \
            'entrar de novo' ModemManager ID_MM_DEVICE_IGNORE /run/lock 'STATUS DE SAÍDA' NO_COLOR; do
  grep -qF -- "$want" <<<"$text" || bad "corvanti-ports's Portuguese manual page lacks \"$want\""
done
# corvanti-send's pages: as clean, with its grammar and exit statuses.
send_man=$prefix/share/man/man1/corvanti-send.1.gz
send_man_pt=$prefix/share/man/pt_BR/man1/corvanti-send.1.gz
for page in "$send_man" "$send_man_pt"; do
  warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || bad "man fails on $page"
  [ -z "$warnings" ] || bad "man warns: $warnings"
done
text=$(MANWIDTH=80 man -l "$send_man" 2>/dev/null | col -b | tr -s '[:space:]' ' ')
for want in 'corvanti-send [--json] [--listen DURATION] PORT COMMAND' wait:DURATION text:TEXT 'EXIT STATUS' \
            'serial number' '--json' SIGTERM /run/lock 'Windows-1252'; do
  grep -qF -- "$want" <<<"$text" || bad "corvanti-send's manual page lacks \"$want\""
done
text=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$send_man_pt" 2>/dev/null | col -b | tr -s '[:space:]' ' ')
for want in NOME 'corvanti-send [--json] [--listen DURAÇÃO] PORTA COMANDO' wait:DURAÇÃO text:TEXTO \
            'STATUS DE SAÍDA' 'número de série' '--json' SIGTERM /run/lock 'Windows-1252'; do
  grep -qF -- "$want" <<<"$text" || bad "corvanti-send's Portuguese manual page lacks \"$want\""
done

# A change to one page and not the other shows as another count of
# sections, entries or paragraphs, or another date or version.
title() { sed -n 's/^\.TH \([^ ]* [^ ]* [^ ]* "[^"]*"\).*/\1/p' "$1"; }
for page in corvanti.1 corvanti-ports.1 corvanti-send.1; do
  for macro in SH TP IP PP; do
    en=$(grep -c "^\.$macro\b" "$source/docs/$page" || true)
    pt=$(grep -c "^\.$macro\b" "$source/docs/pt_BR/$page" || true)
    [ "$en" = "$pt" ] || bad "manual pages $page differ: $en .$macro in English, $pt in Portuguese"
  done
  [ "$(title "$source/docs/$page")" = "$(title "$source/docs/pt_BR/$page")" ] ||
    bad "manual pages $page differ in name, section, date or version"
done
# man picks the page by the locale, made here when the system lacks it.
pt_env=(LANG=pt_BR.UTF-8)
if ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  mkdir "$scratch/locale"
  if localedef -i pt_BR -f UTF-8 "$scratch/locale/pt_BR.UTF-8" 2>/dev/null; then
    pt_env+=(LOCPATH="$scratch/locale")
  else
    echo "no pt_BR locale and none to make (package locales): man asked with -L pt_BR instead" >&2
    pt_env=(LANG=C.UTF-8 MANOPT=-Lpt_BR)
  fi
fi
lookup() { env -u LANGUAGE -u LC_ALL -u LC_MESSAGES MANPATH="$prefix/share/man" MANWIDTH=80 "$@"; }
for name in corvanti corvanti-ports corvanti-send; do
  found=$(lookup "${pt_env[@]}" man -w "$name" 2>&1) || true
  want=$prefix/share/man/pt_BR/man1/$name.1.gz
  [ "$found" = "$want" ] || bad "LANG=pt_BR.UTF-8 man $name finds $found, not $want"
  found=$(lookup LANG=C.UTF-8 man -w "$name" 2>&1) || true
  want=$prefix/share/man/man1/$name.1.gz
  [ "$found" = "$want" ] || bad "LANG=C.UTF-8 man $name finds $found, not $want"
done
shown=$(lookup "${pt_env[@]}" man corvanti 2>/dev/null | col -b) || true
grep -q 'SOLUÇÃO DE PROBLEMAS' <<<"$shown" || bad "LANG=pt_BR.UTF-8 man corvanti does not show the Portuguese page"

# Compressed as gzip -9n would: byte for byte, no name, no time stamp.
doc=$prefix/share/doc/corvanti
for pair in "$man:$source/docs/corvanti.1" "$man_pt:$source/docs/pt_BR/corvanti.1" \
            "$ports_man:$source/docs/corvanti-ports.1" "$ports_man_pt:$source/docs/pt_BR/corvanti-ports.1" \
            "$send_man:$source/docs/corvanti-send.1" "$send_man_pt:$source/docs/pt_BR/corvanti-send.1" \
            "$doc/changelog.gz:$source/packaging/debian/changelog"; do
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
