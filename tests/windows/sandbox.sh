#!/usr/bin/env bash
# Runs a command beside Wine with the machine's own serial ports out of reach:
#   sandbox.sh WINEPREFIX COMMAND [ARG...]
#   sandbox.sh --template      makes the cached prefix only; prints its path
# The command, and every Wine process it starts (wineserver included), runs in
# a private mount namespace in which each /dev/ttyS*, ttyUSB*, ttyACM* and
# ttyAMA* is an empty file: Wine links dosdevices/comN to those at every
# start. COM ports are to be pointed at pseudo-terminals through the registry
# (HKLM\Software\Wine\Ports). WINEPREFIX is made afresh as a copy of a prefix
# kept in /var/cache/corvanti, made once per Wine version. If any of this
# cannot be set up, the command does not run and the script fails. No Wine
# process outlives it.
set -euo pipefail
[ $# -ge 2 ] || [ "${1:-}" = --template ] ||
  { echo "usage: sandbox.sh WINEPREFIX COMMAND [ARG...] | --template" >&2; exit 2; }

serial_devices() {
  local d
  for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
    if [ -e "$d" ] || [ -L "$d" ]; then echo "$d"; fi
  done
}

if [ "${CORVANTI_WINE_SANDBOX:-}" != inside ]; then
  # A private copy of the mount table; nothing done in it reaches the host's.
  CORVANTI_WINE_SANDBOX=inside exec unshare --mount --propagation private -- "$0" "$@"
fi

template_only=no
if [ "$1" = --template ]; then template_only=yes; else prefix=$(realpath -m "$1"); fi
shift

# Blank the serial devices, then make sure that none is left.
empty=$(mktemp /tmp/corvanti-no-port.XXXXXX)
trap 'rm -f "$empty"' EXIT
for d in $(serial_devices); do
  mount --bind "$empty" "$d"
done
for d in $(serial_devices); do
  if [ -c "$d" ] || [ ! -f "$d" ] || [ -s "$d" ]; then
    echo "sandbox.sh: $d is still reachable; not starting Wine" >&2
    exit 1
  fi
done

unset LD_PRELOAD WINESERVER WINELOADER
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries or icons in the host's home; no Mono or Gecko prompts.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win64

cache=${CORVANTI_CACHE:-/var/cache/corvanti}
key=$(printf '%s\n' "$(wine --version 2>/dev/null)" "prefix 1" | sha256sum | cut -c1-16)
template=$cache/wine-prefix-$key
mkdir -p "$cache"
(
  flock 9
  if [ ! -f "$template/.made" ]; then
    rm -rf "$template"
    echo "sandbox.sh: making the Wine prefix $template (once)" >&2
    WINEPREFIX=$template DISPLAY='' wineboot --init >/dev/null 2>&1
    WINEPREFIX=$template wineserver --wait
    touch "$template/.made"
  fi
) 9>"$cache/wine-prefix.lock"

# For a machine that shares it read-only, under a layer of its own.
[ "$template_only" = no ] || { echo "$template"; exit 0; }

rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$template" "$prefix"
export WINEPREFIX=$prefix

finish() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -f "$empty"
}
trap finish EXIT
"$@"
