#!/usr/bin/env bash
# The test command as on a machine that has never run it, for a last run
# before submitting:
#   test-fresh.sh [FOLDER]
# Clones this clone's last commit (what would be submitted: changes not
# committed are not in it) into FOLDER, by default a new folder beside this
# clone (where ../shared, the prebuilt Qt for Windows, is found as from
# here), and runs ./scripts/test.sh there with an empty /tmp of its own
# (a private mount namespace) and a login's plain environment: no display,
# no session bus, no runtime folder; the CORVANTI_* variables are passed on
# (CORVANTI_STAGES, and CORVANTI_CACHE=an empty folder to start without the
# caches as well). Exits as test.sh does; the clone, its build folders and
# build-logs/ stay for a look. Needs root, as test.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-fresh.sh: needs root (a private mount namespace)" >&2; exit 1; }
if [ $# -gt 0 ]; then
  clone=$1
  [ ! -e "$clone" ] || { echo "test-fresh.sh: $clone exists" >&2; exit 2; }
else
  clone=$(mktemp -d "$(dirname "$here")/fresh.XXXXXX")
  rmdir "$clone"
fi
clone=$(realpath -m "$clone")
[ -d "$(dirname "$clone")/shared" ] || [ ! -d "$here/../shared" ] \
  || echo "test-fresh.sh: no ../shared beside $clone: the windows stage will not find its Qt" >&2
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
  'mount -t tmpfs -o mode=1777 fresh-tmp /tmp && exec env -i "$@" ./scripts/test.sh' \
  test-fresh "${environment[@]}"
