#!/usr/bin/env bash
# A Debian 13 ("trixie") system for the stages that need Debian 13's tools
# (Qt 6.8, MinGW-w64 GCC 14, Wine 10) on this Debian 12 machine:
#   debian13.sh prepare LIST...              makes it, if need be
#   debian13.sh run LIST... -- COMMAND...    runs COMMAND inside it
# LIST names scripts/packages/debian13-LIST.txt (one package a line, # for
# comments; name:arch adds that architecture); the system holds the packages
# of the lists given. Needs root.
#
# What is cached, under $CORVANTI_CACHE/debian13 (/var/cache/corvanti):
# - one minimal system (debootstrap --variant=minbase trixie, from the Debian
#   mirror this machine's apt uses), keyed by this recipe, the architecture,
#   the mirror, the Date of trixie's InRelease there (a point release makes
#   it anew) and debootstrap's version;
# - on top of it, one layer per set of lists: an overlay upper folder holding
#   what installing those lists changed, keyed by the lists' names and
#   contents. Stages with different lists share the minimal system, make
#   their layers side by side and never see each other's packages; a list
#   edited makes its layer anew, not the rest.
# Each part is made under a lock of its own, so stages side by side never
# make one twice. Superseded parts go once no run uses them.
#
# A run works on a throw-away overlay of the cached system in a private
# mount namespace; nothing it writes outside the bound folders stays. Bound
# at the same paths as here: the clone and ../shared (so that paths inside
# build folders are the same in and out), $CORVANTI_CACHE (Wine prefixes),
# /dev (with /dev/pts: pseudo-terminals made inside are this machine's), and
# /tmp/.X11-unix (X displays). The machine's serial devices are in /dev as
# well: whatever runs Wine there does it inside tests/windows/sandbox.sh.
# COMMAND starts in the current folder, with HOME=/root, LANG=C.UTF-8, the
# CORVANTI_* and SOURCE_DATE_EPOCH variables passed on and CORVANTI_DEBIAN13
# set to the system's name; processes of it still running when it ends are
# named and ended.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
clone=$(cd "$here/.." && pwd)
me=$here/$(basename "$0")

usage() { echo "usage: debian13.sh prepare LIST... | run LIST... -- COMMAND [ARG...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
action=$1
shift
lists=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do lists+=("$1"); shift; done
case $action in
  prepare) [ $# -eq 0 ] || usage ;;
  run) [ $# -ge 2 ] || usage; shift ;;
  *) usage ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "debian13.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

say() { echo "debian13.sh: $*" >&2; }

# A run takes place in a mount namespace of its own: its mounts vanish with
# it, however it ends.
if [ "$action" = run ] && [ "${CORVANTI_DEBIAN13_NAMESPACE:-}" != "$$" ]; then
  exec unshare --mount --propagation private -- \
    env CORVANTI_DEBIAN13_NAMESPACE="$$" bash "$me" run "${lists[@]}" -- "$@"
fi
unset CORVANTI_DEBIAN13_NAMESPACE

suite=trixie
arch=$(dpkg --print-architecture)
cache=${CORVANTI_CACHE:-/var/cache/corvanti}/debian13
mkdir -p "$cache"

# The lists, sorted so that the same set gives the same layer.
mapfile -t lists < <(printf '%s\n' "${lists[@]}" | sed '/^$/d' | LC_ALL=C sort -u)
packages=()
for list in "${lists[@]}"; do
  file=$clone/scripts/packages/debian13-$list.txt
  [ -f "$file" ] || { say "no package list $file"; exit 2; }
  while read -r p _; do
    [ -n "$p" ] && [ "${p#\#}" = "$p" ] && packages+=("$p")
  done <"$file"
done

# Debian's own archive as apt sees it here, never a fixed host name; trixie
# is on the same mirror.
mirror=$(apt-get indextargets --release-info --format '$(TARGET_OF) $(ORIGIN) $(LABEL) $(SITE)' |
         awk '$1 == "deb" && $2 == "Debian" && $3 == "Debian" { print $4; exit }')
[ -n "$mirror" ] || { say "apt has no Debian mirror here"; exit 1; }

# --- the minimal system ---------------------------------------------------
recipe="minbase 1"
release_date=$(wget -q -T 20 -t 2 -O - "$mirror/dists/$suite/InRelease" 2>/dev/null |
               sed -n 's/^Date: //p' | head -n 1 || true)
if [ -n "$release_date" ]; then
  key=$(printf '%s\n' "$recipe" "$suite" "$arch" "$mirror" "$release_date" \
          "$(dpkg-query -W -f='${Version}' debootstrap)" | sha256sum | cut -c1-16)
  base=$cache/$suite-$arch-$key
else
  # The mirror out of reach: the newest system made, if any.
  base=$(ls -1dt "$cache/$suite-$arch-"*/complete 2>/dev/null | head -n 1 || true)
  [ -n "$base" ] || { say "cannot read $mirror/dists/$suite/InRelease, and no system is cached"; exit 1; }
  base=$(dirname "$base")
  say "cannot read $mirror/dists/$suite/InRelease; using the system made last, $base"
fi

# Removes FOLDER (with its layers) once nobody holds FOLDER/use.lock.
remove_unused() {
  local folder=$1
  [ -d "$folder" ] || return 0
  (
    flock -xn 9 || exit 0
    rm -rf --one-file-system "$folder"
  ) 9>>"$folder/use.lock"
}

(
  flock 9
  if [ ! -f "$base/complete" ]; then
    say "making the minimal $suite system from $mirror (cached as $base)"
    rm -rf --one-file-system "$base"
    mkdir -p "$base"
    debootstrap --variant=minbase --arch="$arch" "$suite" "$base/root.new" "$mirror" \
      >"$base/debootstrap.log" 2>&1 || {
      tail -n 30 "$base/debootstrap.log" >&2
      rm -rf --one-file-system "$base"
      exit 1
    }
    root=$base/root.new
    rm -f "$root"/var/cache/apt/archives/*.deb
    # Packages installed later start no services, and bring no recommends.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\n' \
      >"$root/etc/apt/apt.conf.d/90corvanti"
    chroot "$root" apt-cache gencaches >/dev/null
    mv "$root" "$base/root"
    touch "$base/complete"
  fi
  # Systems of earlier archive states, once unused.
  for old in "$cache/$suite-$arch-"*; do
    [ "$old" = "$base" ] || remove_unused "$old"
  done
) 9>"$cache/base.lock"

# Held for as long as this script uses the system, so that it is not removed
# under a run.
exec 8>>"$base/use.lock"
flock -s 8

# --- the layer of the lists -----------------------------------------------
layer_recipe="layer 1"
lkey=$(printf '%s\n' "$layer_recipe" "${lists[@]}" | sha256sum | cut -c1-8)-$(
       { printf '%s\n' "$layer_recipe"
         for list in "${lists[@]}"; do
           printf '%s\n' "$list"; cat "$clone/scripts/packages/debian13-$list.txt"
         done; } | sha256sum | cut -c1-16)
layer=$base/layers/$lkey
lowers=$base/root
name=${suite}${lists:+ + ${lists[*]}}

# Mounts the system into $1: the overlay of LOWERDIRS with upper $2 (work
# folder $3), and the kernel's file systems.
mount_system() {
  local root=$1 upper=$2 scratch=$3
  mount -t overlay overlay -o "lowerdir=$lowers,upperdir=$upper,workdir=$scratch" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
}

if [ ${#packages[@]} -gt 0 ]; then
  mkdir -p "$base/layers"
  (
    flock 9
    if [ ! -f "$layer/complete" ]; then
      say "installing the lists ${lists[*]} into the $suite system (cached as $layer)"
      rm -rf --one-file-system "$layer"
      mkdir -p "$layer/upper" "$layer/scratch" "$layer/root"
      printf '%s\n' "${lists[@]}" >"$layer/lists"
      log=$layer/install.log
      # In a namespace of its own: the mounts go with it.
      unshare --mount --propagation private -- bash -c '
        set -euo pipefail
        layer=$1; shift
        lowers=$1; shift
        '"$(declare -f mount_system)"'
        mount_system "$layer/root" "$layer/upper" "$layer/scratch"
        cp /etc/resolv.conf "$layer/root/etc/resolv.conf"
        in_root() { chroot "$layer/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
                      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
        apt_get() { in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io "$@"; }
        # A package written name:arch brings that architecture into dpkg
        # first (its lists then come with the update below).
        for foreign in $(printf "%s\n" "$@" | sed -n "s/^[^:]*:\([a-z0-9]*\)$/\1/p" | sort -u); do
          in_root dpkg --add-architecture "$foreign"
        done
        # The lists debootstrap left are of the archive state the system is
        # keyed by; read afresh only if they no longer fit.
        apt_get install "$@" || { apt_get update && apt_get install "$@"; }
        apt_get clean
        rm -f "$layer/root/etc/resolv.conf"
      ' layer "$layer" "$lowers" "${packages[@]}" >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        say "installing the lists ${lists[*]} failed (log: $log)"
        rm -rf --one-file-system "$layer"
        exit 1
      }
      rm -rf "$layer/scratch" "$layer/root"
      touch "$layer/complete"
      say "$(grep -c '^Unpacking' "$log") packages installed"
    fi
    # Earlier layers of these same lists, once unused: neither in use nor
    # being made by another run (which holds only the layer's own lock).
    for old in "$base/layers/${lkey%%-*}-"*; do
      [ -d "$old" ] && [ "$old" != "$layer" ] || continue
      ( flock -xn 8 || exit 0; remove_unused "$old" ) 8>>"$old.lock"
    done
  ) 9>"$base/layers/$lkey.lock"
  exec 7>>"$layer/use.lock"
  flock -s 7
  lowers=$layer/upper:$base/root
fi

[ "$action" = run ] || exit 0

# --- a run ----------------------------------------------------------------
# Each run holds the lock in its work folder. Under runs.lock: work folders
# of runs killed outright (their lock is free) go, and this run's is made.
exec 5>>"$cache/runs.lock"
flock -x 5
for stale in /var/tmp/corvanti-debian13.*; do
  [ -d "$stale" ] || continue
  (
    flock -xn 9 || exit 0
    rm -rf --one-file-system "$stale"
  ) 9>>"$stale/lock" 2>/dev/null || true
done
work=$(mktemp -d /var/tmp/corvanti-debian13.XXXXXX)
exec 6>"$work/lock"
flock -x 6
exec 5>&-
root=$work/root
mkdir -p "$work/upper" "$work/scratch" "$root"

leftovers() { # processes whose root is the run's system
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  local pids
  pids=$(leftovers)
  if [ -n "$pids" ]; then
    say "still running in the $name system when the command ended, now ended:"
    for p in $pids; do echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" >&2; done
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  fi
  umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount_system "$root" "$work/upper" "$work/scratch"
# The same paths inside as here.
binds=("$clone" "${CORVANTI_CACHE:-/var/cache/corvanti}")
[ -d "$clone/../shared" ] && binds+=("$(cd "$clone/../shared" && pwd)")
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
binds+=(/tmp/.X11-unix)
for path in "${binds[@]}"; do
  mkdir -p "$root$path"
  mount --rbind "$path" "$root$path"
done
# Name resolution as here, for the odd tool that asks.
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
             "TERM=${TERM:-dumb}")
while IFS= read -r variable; do
  environment+=("$variable=${!variable}")
done < <(compgen -e | grep -E '^(CORVANTI_[A-Z0-9_]+|SOURCE_DATE_EPOCH)$' | grep -vx CORVANTI_DEBIAN13)
environment+=("CORVANTI_DEBIAN13=$name")

rc=0
chroot "$root" /usr/bin/env -i "${environment[@]}" /bin/sh -c 'cd "$0" && exec "$@"' "$PWD" "$@" \
  6>&- 7>&- 8>&- || rc=$?
exit $rc
