#!/usr/bin/env bash
# Which Qt for MinGW scripts/qt-mingw.sh gives, with a stand-in for the
# steps it runs in the Debian 13 system (CORVANTI_QT_MINGW_INSIDE) and fake
# archives, so the choice is tested without the build itself:
#   - ../shared's archive matching its SHA256SUMS: taken, nothing built;
#   - not matching: refused with a message, built instead;
#   - absent: built, cached, and the cache taken next time; other tool
#     versions (the key) build anew;
#   - two runs at once: one build, the other waits for it;
#   - a build that fails: an error, nothing cached.
set -euo pipefail
cd "$(dirname "$0")/../.."
script=$PWD/scripts/qt-mingw.sh
name=qt6.8.2-base-mingw-w64-x86_64.tar.xz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: "versions" prints $work/versions, "build DIR" writes a fake
# archive and its SHA256SUMS after $work/delay seconds; each call logged.
cat >"$work/inside" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$work/calls"
case \$1 in
  versions) cat "$work/versions" ;;
  build) sleep "\$(cat "$work/delay")"
         [ ! -e "$work/fail" ] || { echo "the build broke"; exit 1; }
         mkdir -p "\$2"
         echo "built \$(date +%s%N)" >"\$2/$name"
         (cd "\$2" && sha256sum $name >SHA256SUMS) ;;
esac
EOF
chmod +x "$work/inside"
echo "g++-mingw-w64-x86-64-posix 14.2.0-19+27+b1" >"$work/versions"
echo 0 >"$work/delay"

export CORVANTI_QT_MINGW_INSIDE=$work/inside
fail=0
check() { # DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
builds() { cat "$work/calls" 2>/dev/null | grep -c '^build ' || true; }
# Runs the script for case $1 with shared folder $2: its output in
# $work/$1.out, messages in $work/$1.err, exit status in $work/$1.rc.
resolve() {
  local rc=0
  CORVANTI_CACHE=$work/cache CORVANTI_QT_MINGW_SHARED=$2 bash "$script" \
    >"$work/$1.out" 2>"$work/$1.err" || rc=$?
  echo "$rc" >"$work/$1.rc"
}

shared=$work/shared
mkdir -p "$shared"
echo "the prebuilt Qt" >"$shared/$name"
(cd "$shared" && sha256sum $name >SHA256SUMS)

resolve matching "$shared"
check "a matching shared archive is taken" \
  test "$(cat "$work/matching.out")" = "$shared/$name"
check "a matching shared archive builds nothing" test "$(builds)" = 0

echo "the prebuilt Qt, changed" >"$shared/$name"
resolve mismatching "$shared"
check "a shared archive not matching its SHA256SUMS is not taken" \
  test "$(cat "$work/mismatching.out")" != "$shared/$name"
check "... and says so" grep -q "does not match its SHA256SUMS: not used" "$work/mismatching.err"
check "... and Qt is built instead" test "$(builds)" = 1
built=$(cat "$work/mismatching.out")
check "the built archive is in the cache, its SHA256SUMS beside it" \
  bash -c "case '$built' in '$work/cache/qt-mingw/'*'/$name') cd '$(dirname "$built")' && sha256sum -c --status SHA256SUMS;; *) false;; esac"

resolve absent "$work/nowhere"
check "no shared archive: the cached build is taken" test "$(cat "$work/absent.out")" = "$built"
check "... without building again" test "$(builds)" = 1

echo "g++-mingw-w64-x86-64-posix 14.2.0-20" >"$work/versions"
resolve upgraded "$work/nowhere"
check "other tool versions: built anew, cached apart" \
  bash -c "[ '$(builds)' = 2 ] && [ '$(cat "$work/upgraded.out")' != '$built' ] && [ -f '$(cat "$work/upgraded.out")' ]"

echo "g++-mingw-w64-x86-64-posix 14.2.0-21" >"$work/versions"
echo 2 >"$work/delay"
resolve first "$work/nowhere" &
sleep 0.5
resolve second "$work/nowhere"
wait
check "two runs at once: one build" test "$(builds)" = 3
check "... both given its archive" \
  bash -c "[ -f '$(cat "$work/first.out")' ] && [ '$(cat "$work/first.out")' = '$(cat "$work/second.out")' ]"

echo "g++-mingw-w64-x86-64-posix 14.2.0-22" >"$work/versions"
echo 0 >"$work/delay"
touch "$work/fail"
resolve broken "$work/nowhere"
check "a failing build fails, with its log's end" \
  bash -c "[ '$(cat "$work/broken.rc")' != 0 ] && [ ! -s '$work/broken.out' ] && grep -q 'the build broke' '$work/broken.err'"
rm "$work/fail"
resolve mended "$work/nowhere"
check "... and leaves nothing cached: the next run builds" \
  bash -c "[ '$(cat "$work/mended.rc")' = 0 ] && [ '$(builds)' = 5 ]"

if [ $fail != 0 ]; then
  echo "calls of the stand-in:"; cat "$work/calls"
  for f in "$work"/*.err; do echo "--- $(basename "$f")"; cat "$f"; done
fi
exit $fail
