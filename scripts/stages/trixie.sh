#!/usr/bin/env bash
# Debian 13 ("trixie", Qt 6.8): the build, the suite and the packages on
# Debian 13's libraries and tools, as the Debian 12 stages do them here:
#   trixie.sh
# Inside the cached Debian 13 system (scripts/debian13.sh, lists
# scripts/packages/debian13-{linux,package,arm}.txt):
# - the hardened release build (build-trixie) and the whole Linux suite on it
#   (offscreen, boards on pseudo-terminals, the AT-SPI and window tests on
#   Xvfb), with its amd64 package, Debian 13's lintian and hardening-check;
# - armhf and arm64 (build-trixie-armhf, build-trixie-arm64), cross-built
#   against Debian 13's multiarch libraries: the window test under
#   qemu-user, and the package of each with its checks.
# Then, on this machine: the amd64 package installed into a minimal Debian
# 13 (tests/packaging/cleanroom.sh --suite trixie), and each ARM package
# installed, as apt's resolver sees it, into a Debian 13 system that knows
# that architecture and nothing of it but the C library (list
# debian13-foreign.txt). Needs root.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# One clock for the parts in and out of the Debian 13 systems.
started=${CORVANTI_TRIXIE_STARTED:-$(date +%s)}
export CORVANTI_TRIXIE_STARTED=$started
say() { echo "[trixie +$(( $(date +%s) - started ))s] $*"; }

# ---- on this machine ----------------------------------------------------
if [ -z "${CORVANTI_DEBIAN13:-}" ]; then
  mkdir -p build-trixie
  # The clean room's minimal system is made (when not cached) while the
  # programs build.
  bash tests/packaging/cleanroom.sh --suite trixie --prepare >build-trixie/cleanroom-prepare.log 2>&1 &
  prepare=$!
  rc=0
  bash scripts/debian13.sh run linux package arm -- bash scripts/stages/trixie.sh || rc=$?
  prepared=0
  wait "$prepare" || prepared=$?
  [ "$rc" -eq 0 ] || { say "the Debian 13 build or its tests failed"; exit "$rc"; }

  debs=()
  for arch in amd64 armhf arm64; do
    build="build-trixie"
    [ "$arch" = amd64 ] || build=build-trixie-$arch
    debs+=("$(ls "$build"/package-check/corvanti_*+deb13_"$arch".deb)")
  done
  say "the amd64 package into a minimal Debian 13; the ARM packages through apt's resolver"
  if [ "$prepared" -ne 0 ]; then
    cat build-trixie/cleanroom-prepare.log
    say "making the minimal Debian 13 failed"
    exit 1
  fi
  bash tests/packaging/cleanroom.sh --suite trixie "${debs[0]}" >build-trixie/cleanroom.log 2>&1 &
  cleanroom=$!
  installable=0
  bash scripts/debian13.sh run foreign -- bash scripts/stages/trixie.sh --installable "${debs[@]:1}" ||
    installable=$?
  cleanroomed=0
  wait "$cleanroom" || cleanroomed=$?
  say "---- clean room: $( [ $cleanroomed -eq 0 ] && echo passed || echo "FAILED (exit $cleanroomed)" )"
  cat build-trixie/cleanroom.log
  [ "$cleanroomed" -eq 0 ] && [ "$installable" -eq 0 ] || exit 1
  say "done"
  exit 0
fi

# ---- in a Debian 13 system ------------------------------------------------
# The ARM packages as apt would install them, in a system that has the
# package's architecture and no Qt of it: every dependency must come from
# Debian 13's archive by the names the package gives.
if [ "${1:-}" = --installable ]; then
  shift
  fail=0
  for deb in "$@"; do
    arch=$(dpkg-deb -f "$deb" Architecture)
    grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)" || { say "this system has no $arch"; exit 1; }
    if plan=$(apt-get install --simulate --no-install-recommends "$root/$deb" 2>&1) &&
       grep -q "^Inst corvanti:$arch " <<<"$plan"; then
      say "$(basename "$deb"): installs on Debian 13 $arch, $(grep -c '^Inst ' <<<"$plan") packages with it, among them $(
            grep -Eo '^Inst libqt6(core|gui|widgets)6[^ ]*' <<<"$plan" | cut -d' ' -f2 | paste -sd' ')"
    else
      printf '%s\n' "$plan"
      say "$(basename "$deb"): apt cannot install it on Debian 13 $arch"
      fail=1
    fi
  done
  exit "$fail"
fi

jobs=$(nproc)
say "in Debian $(cat /etc/debian_version) ($CORVANTI_DEBIAN13), Qt $(dpkg-query -W -f='${Version}' qt6-base-dev:amd64)"

step_logs=build-trixie display_lock=build-trixie/.displays.lock
source scripts/lib/steps.sh

for arch in amd64 armhf arm64; do
  build="build-trixie"
  tools=(g++ qt6-base-dev) toolchains=()
  if [ "$arch" != amd64 ]; then
    build=build-trixie-$arch
    tools=("g++-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)" "qt6-base-dev:$arch" qemu-user)
    toolchains=(cmake/toolchains/linux-arm*.cmake)
  fi
  made_by=$(cat /etc/debian_version; dpkg-query -W -f='${Package} ${Version}\n' cmake "${tools[@]}"
            [ ${#toolchains[@]} -eq 0 ] || sha256sum "${toolchains[@]}")
  made_afresh "$build" "$made_by"
done

# The virtual displays' sockets in a folder of this run's own, not the one
# bound from outside. Xvfb -displayfd takes no lock file: it takes the first
# number whose abstract socket is free on this network and puts its socket
# file in /tmp/.X11-unix over any of that name, so a server of the same
# number on another network would replace our files and ours theirs.
mount -t tmpfs -o mode=1777 trixie-displays /tmp/.X11-unix

# The ARM programs build beside the amd64 build; the suite waits for the
# latter only.
for arch in armhf arm64; do
  step "build-$arch" sh -c "cmake --preset trixie-$arch >/dev/null && cmake --build --preset trixie-$arch --parallel $jobs"
done
say "the hardened release build with the suite (build-trixie)"
cmake --preset trixie >/dev/null
cmake --build --preset trixie --parallel "$jobs"
step suite ctest --preset trixie --parallel "$jobs"
fail=0
finish || fail=1

# Each ARM package: the package made and checked, the window tests emulated
# (on_display starts their displays one at a time).
for arch in armhf arm64; do
  emulated() { ctest --preset "trixie-$1" --parallel "$jobs" -L packaging && on_display ctest --preset "trixie-$1" -L smoke; }
  step "check-$arch" emulated "$arch"
done
finish || fail=1
[ "$fail" -eq 0 ] || exit 1

# The ARM packages are labelled for the processor their program was built
# for; its window maps, emulated; Debian 13's lintian and hardening-check
# pass on them as on amd64.
for arch in armhf arm64; do
  case $arch in
    armhf) machine='ARM, EABI5' emulator=qemu-arm ;;
    arm64) machine='ARM aarch64' emulator=qemu-aarch64 ;;
  esac
  check() {
    local unpacked=build-trixie-$1/package-check/root deb
    deb=$(ls build-trixie-"$1"/package-check/corvanti_*_"$1".deb)
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$1" ] || { echo "$deb: not labelled $1" >&2; return 1; }
    grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti")" || { echo "$deb: program is not $machine" >&2; return 1; }
    on_display bash tests/packaging/check_window.sh "$unpacked" "$emulator" "$unpacked/usr/bin/corvanti"
    grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti-ports")" || { echo "$deb: corvanti-ports is not $machine" >&2; return 1; }
    "$emulator" "$unpacked/usr/bin/corvanti-ports" --version
    grep -q "$machine" <<<"$(file -b "$unpacked/usr/bin/corvanti-send")" || { echo "$deb: corvanti-send is not $machine" >&2; return 1; }
    "$emulator" "$unpacked/usr/bin/corvanti-send" --version
    bash tests/packaging/check_lintian.sh "$deb" docs/packaging.md
    bash tests/packaging/check_hardening.sh "$deb" "$1" "build-trixie-$1/compile_commands.json"
    echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  }
  step "package-$arch" check "$arch"
done
deb=$(ls build-trixie/package-check/corvanti_*_amd64.deb)
echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
finish
say "done"
