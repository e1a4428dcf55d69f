#!/usr/bin/env bash
# The Debian package built a second time must be the first, byte for byte,
# with nothing set by hand: from a copy of the source in another folder,
# whose files were written at another time, built in another build folder,
# under another umask, time zone and locale.
#   check_reproducible.sh build WORK          makes the second build in WORK
#   check_reproducible.sh compare DEB WORK    packages it and compares with DEB
# WORK is kept between runs: the copy is brought up to date file by file
# (a file whose bytes are unchanged keeps its copy and its time), so the
# second build only compiles what changed. The build uses the package
# preset, as the package stage's first build does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
usage() { echo "usage: check_reproducible.sh build WORK | compare DEB WORK" >&2; exit 2; }
[ $# -ge 2 ] || usage
mode=$1
shift
case $mode in
  build) [ $# -eq 1 ] || usage; work=$1 ;;
  compare) [ $# -eq 2 ] || usage; deb=$(realpath "$1"); work=$2 ;;
  *) usage ;;
esac
mkdir -p "$work"
work=$(realpath "$work")
copy=$work/source
build=$copy/build-package

# Another machine's habits.
umask 0027
export TZ=Pacific/Kiritimati LC_ALL=C LANG=C
unset SOURCE_DATE_EPOCH

if [ "$mode" = build ]; then
  # The source's files: what git tracks or would track, else every file
  # outside the build folders.
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard >"$work/files"
  else
    (cd "$source" && find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0') >"$work/files"
  fi
  mkdir -p "$copy"
  copied=0
  while IFS= read -r -d '' file; do
    [ -f "$source/$file" ] || continue
    if ! cmp -s "$source/$file" "$copy/$file"; then
      mkdir -p "$(dirname "$copy/$file")"
      rm -f "$copy/$file"
      cp "$source/$file" "$copy/$file"
      copied=$((copied + 1))
    fi
  done <"$work/files"
  # Files gone from the source go from the copy.
  (cd "$copy" && find . -path ./build-package -prune -o -type f -printf '%P\n') | sort >"$work/present"
  tr '\0' '\n' <"$work/files" | sort >"$work/wanted"
  comm -23 "$work/present" "$work/wanted" | while IFS= read -r file; do rm -f "$copy/$file"; done
  echo "source copied to $copy ($copied files written now)"
  (cd "$copy" && cmake --preset package >/dev/null && cmake --build --preset package --parallel "$(nproc)")
  exit 0
fi

[ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }
bash "$here/make_deb.sh" "$build" "$work/package" >/dev/null
second=$work/package/$(basename "$deb")
[ -f "$second" ] || { echo "the second build made $(ls "$work/package"), not $(basename "$deb")" >&2; exit 1; }
if cmp -s "$deb" "$second"; then
  echo "$(basename "$deb"): the same bytes from $source and from $copy ($(sha256sum <"$deb" | cut -c1-16))"
  exit 0
fi

# Where they differ: the archive members, then the files.
echo "$(basename "$deb") differs between the two builds:" >&2
ls -l "$deb" "$second" >&2
for side in first second; do
  mkdir -p "$work/diff/$side"
  rm -rf "${work:?}/diff/$side"/*
done
dpkg-deb -R "$deb" "$work/diff/first"
dpkg-deb -R "$second" "$work/diff/second"
diff <(ar tv "$deb") <(ar tv "$second") >&2 || true
diff <(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time) \
     <(dpkg-deb --fsys-tarfile "$second" | tar -tv --full-time) >&2 || true
diff -r "$work/diff/first" "$work/diff/second" >&2 || true
exit 1
