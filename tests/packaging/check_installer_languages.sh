#!/usr/bin/env bash
# Checks that the Windows installer and uninstaller speak English and
# Brazilian Portuguese.
#   check_installer_languages.sh NSI LICENSE
# From the script: both language files loaded, English first; each
# LangString set in both languages, the Portuguese text not the English one;
# every text the installer shows given as a $(...) language string. Then,
# with makensis on the PATH, a test installer built from a dummy program
# folder (warnings as errors, so a LangString missing in one language fails;
# uncompressed, so its strings can be read) must carry each language's texts
# of ours and each language's install and uninstall buttons, which the
# installer and the embedded uninstaller hold apart. Without makensis that
# part cannot run: exit 77 (skipped) once the rest has passed.
set -euo pipefail
nsi=$(realpath "$1") license=$(realpath "$2")
fail=0
bad() { echo "$nsi: $*" >&2; fail=1; }

# LANG NAME TEXT, one a line, from the LangString lines.
strings=$(sed -nE 's/^[[:space:]]*LangString[[:space:]]+([A-Za-z0-9_.]+)[[:space:]]+\$\{LANG_([A-Z]+)\}[[:space:]]+"(.*)"[[:space:]]*$/\2 \1 \3/p' "$nsi")
[ -n "$strings" ] || bad "has no LangString"

languages=$(sed -nE 's/^[[:space:]]*LoadLanguageFile[[:space:]]+".*[\\/]([A-Za-z]+)\.nlf".*/\1/p' "$nsi" | tr '\n' ' ')
[ "$languages" = "English PortugueseBR " ] || bad "loads the languages '$languages', not English then PortugueseBR"

for name in $(awk '{print $2}' <<<"$strings" | sort -u); do
  english=$(awk -v n="$name" '$1 == "ENGLISH" && $2 == n' <<<"$strings" | cut -d' ' -f3-)
  portuguese=$(awk -v n="$name" '$1 == "PORTUGUESEBR" && $2 == n' <<<"$strings" | cut -d' ' -f3-)
  [ -n "$english" ] || bad "LangString $name has no English text"
  [ -n "$portuguese" ] || bad "LangString $name has no Portuguese text"
  [ "$english" != "$portuguese" ] || bad "LangString $name is the same in both languages: $english"
done
if awk '{print $1}' <<<"$strings" | grep -vxE 'ENGLISH|PORTUGUESEBR' | sort -u | grep .; then
  bad "has LangStrings in other languages"
fi

# The directives whose text the user reads take a language string, and so
# does a shortcut's description (its ninth argument).
shown='Caption|UninstallCaption|SubCaption|LicenseText|DirText|ComponentText|UninstallText|UninstallSubCaption|CompletedText|SpaceTexts|BrandingText|MessageBox|DetailPrint|Abort'
while IFS= read -r line; do
  rest=$(sed -E "s/^[[:space:]]*($shown)[[:space:]]+//; s/^([^\"[:space:]]+[[:space:]]+)*//" <<<"$line")
  [[ $rest == '"$('* ]] || bad "shows a text that is no language string: $line"
done < <(grep -E "^[[:space:]]*($shown)[[:space:]]" "$nsi")
while IFS= read -r shortcut; do
  [[ $shortcut == *'"$('*')"'* ]] || bad "a shortcut without a translated description: $shortcut"
done < <(sed -E ':a; /\\$/ { N; s/\\\n[[:space:]]*/ /; ba }' "$nsi" | grep -E '^[[:space:]]*CreateShortcut[[:space:]]')

[ "$fail" = 0 ] || exit 1
makensis=$(command -v makensis || true)
if [ -z "$makensis" ]; then
  echo "makensis not found: the installer was not built and its strings not read" >&2
  exit 77
fi

# A test installer from a program folder of stand-ins.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=9.8.7.6
mkdir -p "$work/folder/platforms" "$work/lists"
cp "$license" "$work/folder/LICENSE.txt"
printf 'MZ' >"$work/folder/corvanti.exe"
printf 'MZ' >"$work/folder/platforms/qwindows.dll"
cmake -DFOLDER="$work/folder" -DOUT="$work/lists" -P "$(dirname "$nsi")/nsis-lists.cmake"
setup=$work/corvanti-$version-setup.exe
if ! "$makensis" -V2 -WX -INPUTCHARSET UTF8 "-XSetCompress off" -DVERSION=$version -DFOLDER="$work/folder" \
     -DLISTS="$work/lists" -DICON="$(dirname "$nsi")/../icons/corvanti.ico" -DOUTFILE="$setup" "$nsi" >&2; then
  echo "$nsi: makensis fails" >&2
  exit 1
fi

# The standard buttons from the language files the script loads.
nsisdir=$("$makensis" -HDRINFO | sed -n 's/.*[ ,]NSISDIR=\([^,]*\).*/\1/p')
printf '%s\n' "$strings" >"$work/strings"
export SETUP=$setup STRINGS=$work/strings VERSION=$version NLF_DIR="$nsisdir/Contrib/Language files" \
       LANGUAGES="$languages"
python3 - <<'EOF' || fail=1
import os, sys
data = open(os.environ['SETUP'], 'rb').read()
fail = 0
def need(text, what):
    global fail
    if text.encode('utf-16-le') not in data:
        print(f'installer lacks {what}: {text!r}', file=sys.stderr)
        fail = 1
for line in open(os.environ['STRINGS'], encoding='utf-8').read().splitlines():
    language, name, text = line.split(' ', 2)
    text = text.replace('${VERSION}', os.environ['VERSION']).replace('$\\"', '"')
    need(text, f'{language} {name}')
for language in os.environ['LANGUAGES'].split():
    lines = open(os.path.join(os.environ['NLF_DIR'], language + '.nlf'), encoding='utf-8-sig').read().splitlines()
    for key in ('^InstallBtn', '^UninstallBtn'):
        need(lines[lines.index('# ' + key) + 1], f'{language} {key}')
sys.exit(fail)
EOF
exit "$fail"
