#!/usr/bin/env bash
# Installs a Debian package into a minimal Debian system as a user would,
# starts the program there on a virtual display until its window maps, then
# purges it and checks that nothing of it is left.
#   cleanroom.sh [--suite SUITE] DEB
#   cleanroom.sh [--suite SUITE] --prepare     only makes the minimal system, if need be
#   cleanroom.sh [--suite SUITE] --rooms       prints the prefix of its work folders
#   cleanroom.sh [--suite SUITE] --docs SOURCE DEB
#                 runs the docs' blocks for building and installing there
#                 instead, on a copy of SOURCE, DEB for the block that
#                 installs a package (cleanroom_docs.sh)
# SUITE is the Debian release to install into (bookworm, trixie; default
# this machine's own). Its minimal system (debootstrap --variant=minbase,
# from the Debian mirror this machine's apt uses) is made once and kept
# under $CORVANTI_CACHE (/var/cache/corvanti), keyed by everything it is
# made from; each run works on a throw-away overlay of it. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. /etc/os-release
suite=$VERSION_CODENAME
if [ "${1:-}" = --suite ]; then suite=$2; shift 2; fi
prepare_only=false
docs_source=
rooms_only=false
if [ "$1" = --prepare ]; then
  prepare_only=true
elif [ "$1" = --rooms ]; then
  rooms_only=true
elif [ "$1" = --docs ]; then
  docs_source=$(realpath "$2")
  deb=$(realpath "$3")
else
  deb=$(realpath "$1")
fi
cache=${CORVANTI_CACHE:-/var/cache/corvanti}/cleanroom
# The clean rooms' work folders are named after the cache as well as the
# suite: a run on another cache (a cold run beside CI's) holds another lock,
# and its live clean room, in a mount namespace of its own perhaps, is none
# of this run's business.
rooms=/var/tmp/corvanti-cleanroom-$suite-$(realpath -m "$cache" | sha256sum | cut -c1-8)
if $rooms_only; then echo "$rooms"; exit 0; fi
# Not root: skipped (exit 77), as nothing here can be done without.
[ "$(id -u)" -eq 0 ] || { echo "cleanroom.sh: skipped, needs root (debootstrap, chroot, mounts)" >&2; exit 77; }

arch=$(dpkg --print-architecture)
# Debian's own archive as apt sees it here, never a fixed host name: the
# source of SUITE, or (a release this machine does not run) the mirror of
# its own, which carries every release.
indextargets() {
  apt-get indextargets --release-info --format '$(TARGET_OF) $(ORIGIN) $(LABEL) $(CODENAME) $(SITE)' |
    awk '$1 == "deb" && $2 == "Debian" && $3 == "Debian"'
}
mirror=$(indextargets | awk -v suite="$suite" '$4 == suite { print $5; exit }')
[ -n "$mirror" ] || mirror=$(indextargets | awk '{ print $5; exit }')
[ -n "$mirror" ] || { echo "cleanroom.sh: apt has no Debian source here" >&2; exit 1; }
# The archive's state, as this machine last read it or else as the mirror
# says now: a point release makes the tree anew.
release_date=$(grep -h -m1 '^Date:' /var/lib/apt/lists/*_dists_"${suite}"_InRelease 2>/dev/null | head -n 1 || true)
if [ -z "$release_date" ]; then
  release_date=$(wget -q -T 20 -t 2 -O - "$mirror/dists/$suite/InRelease" 2>/dev/null | grep -m1 '^Date:' || true)
fi
if [ -z "$release_date" ]; then
  # Out of reach: the newest system made for SUITE, if any.
  tree=$(ls -1dt "$cache/$suite-$arch-"*/.complete 2>/dev/null | head -n 1 || true)
  [ -n "$tree" ] || { echo "cleanroom.sh: cannot read $mirror/dists/$suite/InRelease, and no $suite system is cached" >&2; exit 1; }
  tree=$(dirname "$tree")
else
  recipe="minbase 2"
  key=$(printf '%s\n' "$recipe" "$suite" "$arch" "$mirror" "$release_date" \
          "$(dpkg-query -W -f='${Version}' debootstrap)" | sha256sum | cut -c1-16)
  tree=$cache/$suite-$arch-$key
fi

# One clean room of a suite at a time: they share its tree and downloads.
# Suites run side by side.
archives=$cache/archives-$suite
mkdir -p "$archives/partial"
exec 9>"$cache/$suite.lock"
flock 9
# The shared downloads of the earlier layout, once no run of it is left.
if [ -d "$cache/archives" ]; then
  ( flock -xn 8 && rm -rf --one-file-system "$cache/archives" "$cache/debootstrap.log" ) 8>>"$cache/lock" || true
fi
# With the lock held, any other clean room of this suite and cache is one
# that was killed outright (SIGKILL, a reboot: no trap ran): take down what
# of its mounts this namespace sees, and its files.
for stale in "$rooms".*; do
  [ -d "$stale" ] || continue
  { findmnt -rn -o TARGET | grep -F "$stale/" || true; } | sort -r | xargs -r -n 1 umount -l
  rm -rf --one-file-system "$stale"
done
if [ ! -f "$tree/.complete" ]; then
  echo "making the minimal $suite system from $mirror (cached as $tree)"
  rm -rf --one-file-system "$cache/$suite-$arch-"* "$tree.new"
  debootstrap --variant=minbase --arch="$arch" --cache-dir="$archives" \
              "$suite" "$tree.new" "$mirror" >"$cache/debootstrap-$suite.log" 2>&1 || {
    tail -n 30 "$cache/debootstrap-$suite.log" >&2
    rm -rf --one-file-system "$tree.new"
    exit 1
  }
  rm -f "$tree.new"/var/cache/apt/archives/*.deb
  # apt's package cache, so that each run need not build it again.
  chroot "$tree.new" apt-cache gencaches >/dev/null
  mv "$tree.new" "$tree"
  touch "$tree/.complete"
fi
if $prepare_only; then exit 0; fi

# Everything below is undone on every way out.
work=$(mktemp -d "$rooms".XXXXXX)
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mount_on() { # mount_on TARGET MOUNT-ARGS...
  local target=$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}

mkdir -p "$work/upper" "$work/scratch" "$root"
mount_on "$root" -t overlay overlay -o "lowerdir=$tree,upperdir=$work/upper,workdir=$work/scratch"
mount_on "$root/proc" -t proc proc
mount_on "$root/dev" --bind /dev
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
mkdir -p "$root/tmp/.X11-unix"
mount_on "$root/tmp/.X11-unix" --bind /tmp/.X11-unix
# Downloads are kept between runs, outside the throw-away tree.
mount_on "$root/var/cache/apt/archives" --bind "$archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
                   DEBIAN_FRONTEND=noninteractive "$@"; }
apt_in_root() { in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io -o APT::Keep-Downloaded-Packages=true "$@"; }

if [ -n "$docs_source" ]; then
  . "$here/cleanroom_docs.sh"
  exit
fi

echo "installing $(basename "$deb") into a minimal $suite system"
SECONDS=0
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/packages.before"
cp "$deb" "$root/tmp/"
# The tree's package lists are debootstrap's own; read them afresh only when
# the archive has moved on since.
install=(install --no-install-recommends "/tmp/$(basename "$deb")")
if ! apt_in_root "${install[@]}" >"$work/apt.log" 2>&1; then
  { apt_in_root update && apt_in_root "${install[@]}"; } >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
fi
echo "$(grep -c '^Unpacking' "$work/apt.log") packages installed in ${SECONDS}s"
rm "$root/tmp/$(basename "$deb")"
in_root dpkg -L corvanti | sort >"$work/files"

# The program as a session starts it, with nothing of this machine's
# environment but the display.
install -d -m 700 "$root/run/user/0"
bash "$here/check_window.sh" "$root" chroot "$root" /bin/sh -c \
  'exec env -i HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0 DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb /usr/bin/corvanti'

# corvanti-ports runs on what the package brought: a JSON array, and the
# exit status of a machine with ports (0) or, with no /sys here, without (1).
ports_rc=0
ports=$(in_root /usr/bin/corvanti-ports --json 2>&1) || ports_rc=$?
if [ "$ports_rc" -gt 1 ] || ! python3 -c 'import json, sys; assert isinstance(json.load(sys.stdin), list)' <<<"$ports"; then
  printf '%s\n' "$ports" >&2
  echo "corvanti-ports does not run in the clean room (exit $ports_rc)" >&2
  exit 1
fi
echo "corvanti-ports runs there (exit $ports_rc)"
# corvanti-send too: its version, and a port that is not there refused
# with its own status, before anything is opened.
in_root /usr/bin/corvanti-send --version || { echo "corvanti-send does not run in the clean room" >&2; exit 1; }
send_rc=0
in_root /usr/bin/corvanti-send /dev/corvanti-none +A || send_rc=$?
[ "$send_rc" = 3 ] || { echo "corvanti-send exits $send_rc for a missing port in the clean room, not 3" >&2; exit 1; }

echo "purging it and what it brought, at ${SECONDS}s"
apt_in_root purge --autoremove corvanti >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }

fail=0
# Its files are gone, save folders other packages share...
while IFS= read -r path; do
  if [ -e "$root$path" ] && ! [ -d "$root$path" ]; then
    echo "left behind: $path" >&2
    fail=1
  fi
done <"$work/files"
# ...nothing anywhere bears its name, not even in the home folder...
left=$(cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp/.X11-unix \) -prune -o \
         -iname '*corvanti*' -print)
if [ -n "$left" ]; then
  printf 'left behind: %s\n' $left >&2
  fail=1
fi
# ...nothing else was added or changed but apt's and dpkg's own records (the
# overlay's upper layer holds every change to the minimal system)...
changed=$(cd "$work/upper" && find . -mindepth 1 \( -path ./tmp/.X11-unix -o -path ./etc/resolv.conf -o -path ./run \
            -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/log -o -path ./var/cache/debconf \
            -o -path ./var/cache/ldconfig -o -path ./etc/ld.so.cache -o -path './var/cache/apt/*.bin' \) -prune \
            -o -print | while IFS= read -r path; do
              [ -d "$path" ] && [ -d "$tree/$path" ] || echo "$path"
            done)
if [ -n "$changed" ]; then
  printf 'added or changed: %s\n' $changed >&2
  fail=1
fi
# ...and the system has the packages it had before.
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/packages.after"
if ! diff "$work/packages.before" "$work/packages.after" >&2; then
  echo "the purge left the package set changed" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "installed, started, purged: nothing left (${SECONDS}s)"
exit "$fail"
