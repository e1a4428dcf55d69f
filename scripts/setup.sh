#!/usr/bin/env bash
# Installs what a job needs from Debian 12's archive, by profile:
#   setup.sh [PROFILE...]     default: run
# Each profile is a list in scripts/packages/PROFILE.txt (run: build and run
# the console; test and the others: what the test stages add). A package
# written name:arch brings that architecture into dpkg first. Safe to run
# again: packages already present are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- run

packages=()
for profile in "$@"; do
  list=$here/packages/$profile.txt
  [ -f "$list" ] || { echo "setup.sh: no package list $list" >&2; exit 2; }
  while read -r p _; do
    [ -n "$p" ] && [ "${p#\#}" = "$p" ] && packages+=("$p")
  done <"$list"
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

architectures=()
missing=()
for p in "${packages[@]}"; do
  case $p in
    *:*) arch=${p##*:}
         dpkg --print-foreign-architectures | grep -qx "$arch" || architectures+=("$arch") ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

for arch in $(printf '%s\n' "${architectures[@]}" | sort -u); do
  "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
done

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
