#!/usr/bin/env bash
# Sets up, builds and runs every test headless; exits non-zero on any failure.
# Each stage is a script in scripts/stages/ (linux, sanitize, fuzz, ...); the
# stages run side by side, each into its own build folder and log, and each
# log is printed whole when all are done.
#   CORVANTI_STAGES="linux fuzz"   runs only those stages
#   CORVANTI_FUZZ_SECONDS=N        length of each fuzz run (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -n "${CORVANTI_STAGES:-}" ]; then
  read -r -a stages <<<"$CORVANTI_STAGES"
else
  stages=()
  for s in scripts/stages/*.sh; do stages+=("$(basename "$s" .sh)"); done
fi

# One apt run for all of them: dpkg takes one installer at a time.
profiles=(run test)
for s in "${stages[@]}"; do
  [ -f "scripts/stages/$s.sh" ] || { echo "test.sh: no stage $s" >&2; exit 2; }
  [ -f "scripts/packages/$s.txt" ] && profiles+=("$s")
done
scripts/setup.sh "${profiles[@]}"

logs=$root/build-logs
mkdir -p "$logs"

# Each stage runs as on a machine that has run nothing yet, where it can
# (root: a private mount namespace): with an empty /tmp of its own, so that
# nothing a former run or another program left there (an X server's
# /tmp/.X11-unix, say) makes a stage pass here and fail on a new machine,
# and with a lock folder of its own. Serial ports are locked through files
# in /var/lock, named after the device; stages side by side make and drop
# pseudo-terminals by the hundred, and the system hands a freed number on at
# once, so one stage's lock on a number could meet another stage's new
# board. The lock folder is made as the system makes it where it is missing.
# The caches in /var/cache/corvanti stay shared, and so does the network:
# the caches are made from Debian's archive, and an X server started with
# -displayfd, as every test starts them, takes no lock file in /tmp but the
# first display number whose abstract socket is free, and those sockets
# belong to the network namespace. So two stages' servers never take the
# same number, nor the files named after it outside /tmp (the compiled
# keymaps in /var/lib/xkb: two servers of one number, in two network
# namespaces, now and then fail to start on them).
# A clone in /tmp keeps the machine's /tmp: an empty one would hide it.
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  lockdir=$(readlink -f /var/lock)
  private_tmp=yes
  case $(pwd -P)/ in
    "$(readlink -f /tmp)"/*)
      private_tmp=no
      echo "test.sh: the clone is in /tmp, so the stages share the machine's /tmp" >&2 ;;
  esac
  isolate=(unshare --mount --propagation private sh -c '
    { [ "$1" = no ] || mount -t tmpfs -o mode=1777 stage-tmp /tmp; } &&
    { [ -d "$0" ] || install -d -m 1777 "$0"; } &&
    mount -t tmpfs -o mode=1777 stage-locks "$0" &&
    shift && exec "$@"' "$lockdir" "$private_tmp")
fi
declare -A pid started
for s in "${stages[@]}"; do
  started[$s]=$(date +%s)
  ( rc=0; "${isolate[@]}" bash "scripts/stages/$s.sh" >"$logs/$s.log" 2>&1 || rc=$?
    date +%s >"$logs/$s.end"; exit $rc ) &
  pid[$s]=$!
  echo "== stage $s started (log: build-logs/$s.log)"
done

failed=()
summary=()
for s in "${stages[@]}"; do
  rc=0
  wait "${pid[$s]}" || rc=$?
  took=$(( $(cat "$logs/$s.end") - started[$s] ))
  echo
  echo "======== stage $s: $( [ $rc -eq 0 ] && echo passed || echo "FAILED (exit $rc)" ) after ${took}s"
  cat "$logs/$s.log"
  summary+=("$(printf '%-10s %-8s %5ss' "$s" "$( [ $rc -eq 0 ] && echo passed || echo FAILED )" "$took")")
  [ $rc -eq 0 ] || failed+=("$s")
done

echo
echo "======== stages"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
