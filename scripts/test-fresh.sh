#!/usr/bin/env bash
# The test command as on a machine that has never run it, for a last run
# before submitting:
#   test-fresh.sh [--no-shared] [--cold] [FOLDER]
# Clones this clone's last commit (what would be submitted: changes not
# committed are not in it) into FOLDER, by default a new folder beside this
# clone (where ../shared, the prebuilt Qt for Windows, is found as from
# here), and runs ./scripts/test.sh there with an empty /tmp of its own
# (a private mount namespace) and a login's plain environment: no display,
# no session bus, no runtime folder; the CORVANTI_* variables are passed on
# (CORVANTI_STAGES, CORVANTI_CACHE). Exits as test.sh does; the clone, its
# build folders and build-logs/ stay for a look. Needs root, as test.sh does.
#   --no-shared  as on anyone's machine: no ../shared beside the clone. The
#                default folder is then FRESH/corvanti in a new folder FRESH
#                beside this clone; a FOLDER given beside a ../shared has it
#                hidden under an empty folder for the run.
#   --cold       every cache empty: CORVANTI_CACHE is a new folder,
#                FOLDER.cache (kept for a look, like the clone).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-fresh.sh: needs root (a private mount namespace)" >&2; exit 1; }
no_shared=0
cold=0
while [ $# -gt 0 ]; do
  case $1 in
    --no-shared) no_shared=1 ;;
    --cold) cold=1 ;;
    -*) echo "usage: test-fresh.sh [--no-shared] [--cold] [FOLDER]" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [ $# -gt 0 ]; then
  clone=$1
  [ ! -e "$clone" ] || { echo "test-fresh.sh: $clone exists" >&2; exit 2; }
elif [ $no_shared = 1 ]; then
  clone=$(mktemp -d "$(dirname "$here")/fresh.XXXXXX")/corvanti
else
  clone=$(mktemp -d "$(dirname "$here")/fresh.XXXXXX")
  rmdir "$clone"
fi
clone=$(realpath -m "$clone")
shared=$(dirname "$clone")/shared
hide=
if [ $no_shared = 1 ]; then
  [ -d "$shared" ] && hide=$shared
  echo "test-fresh.sh: no ../shared beside the clone: Qt for MinGW is built (scripts/qt-mingw.sh)" >&2
elif [ ! -d "$shared" ] && [ -d "$here/../shared" ]; then
  echo "test-fresh.sh: no ../shared beside $clone: Qt for MinGW is built (scripts/qt-mingw.sh)" >&2
fi
if [ $cold = 1 ]; then
  [ ! -e "$clone.cache" ] || { echo "test-fresh.sh: $clone.cache exists" >&2; exit 2; }
  mkdir -p "$clone.cache"
  export CORVANTI_CACHE=$clone.cache
  echo "test-fresh.sh: every cache empty: CORVANTI_CACHE=$CORVANTI_CACHE" >&2
fi
# An empty /tmp would hide a clone in it.
case $clone/ in
  "$(readlink -f /tmp)"/*) echo "test-fresh.sh: $clone is in /tmp, which the run replaces" >&2; exit 2 ;;
esac

commit=$(git -C "$here" rev-parse HEAD)
if [ -n "$(git -C "$here" status --porcelain)" ]; then
  echo "test-fresh.sh: changes not committed are not in the run" >&2
fi
git clone -q --no-checkout "$here" "$clone"
git -C "$clone" checkout -q --detach "$commit"
echo "test-fresh.sh: $commit in $clone"

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "HOME=$HOME"
             LANG=C.UTF-8 "TERM=${TERM:-dumb}")
while IFS= read -r variable; do
  environment+=("$variable=${!variable}")
done < <(compgen -e | grep -E '^CORVANTI_[A-Z0-9_]+$' || true)

cd "$clone"
exec unshare --mount --propagation private -- sh -c \
  'mount -t tmpfs -o mode=1777 fresh-tmp /tmp &&
   { [ -z "$0" ] || mount -t tmpfs -o ro,mode=755 no-shared "$0"; } &&
   exec env -i "$@" ./scripts/test.sh' \
  "$hide" "${environment[@]}"
