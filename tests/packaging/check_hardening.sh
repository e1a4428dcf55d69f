#!/usr/bin/env bash
# Reads the program as a Debian package installs it and fails unless it was
# built with Debian's hardening: position-independent, stack protector,
# read-only relocations bound at start (RELRO and BIND_NOW), stack-clash and
# control-flow protection, and _FORTIFY_SOURCE.
#   check_hardening.sh DEB ARCH [COMPILE_COMMANDS]
# COMPILE_COMMANDS, the build's compile_commands.json, shows _FORTIFY_SOURCE
# on every file of the program: a program whose every fortifiable call is
# proven safe when compiled (as this one is) keeps no trace of it in the
# binary.
set -euo pipefail
deb=$1 arch=$2 commands=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
bin=$work/usr/bin/corvanti
fail=0
bad() { echo "corvanti ($arch): $*" >&2; fail=1; }

# hardening-check for what it sees reliably; fortify and control flow below.
hardening-check --nofortify --nocfprotection "$bin" || bad "hardening-check failed"

readelf -hW "$bin" | grep -q 'Type: *DYN' || bad "not position-independent"
readelf -lW "$bin" | grep -q GNU_RELRO || bad "no RELRO segment"
readelf -dW "$bin" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || bad "no BIND_NOW"
nm -D "$bin" | grep -q ' U __stack_chk_fail' || bad "no stack protector (__stack_chk_fail)"

# Every part's code-generation switches, as the compiler recorded them.
switches=$(readelf -p .GCC.command.line "$bin" 2>/dev/null | grep -F 'GNU C' || true)
[ -n "$switches" ] || bad "no recorded compiler switches"
case $arch in
  amd64|i386) cf=-fcf-protection ;;
  arm64) cf=-mbranch-protection= ;;
  *) cf= ;;
esac
for want in -fstack-protector-strong -fstack-clash-protection $cf; do
  [ -n "$switches" ] || break
  while IFS= read -r line; do
    grep -qF -- "$want" <<<"$line" || bad "a part was compiled without $want: $line"
  done <<<"$switches"
done

# Control-flow protection shows in the code: an end-branch marker at the
# start of every function that can be reached indirectly.
case $arch in
  amd64|i386) marker=endbr ;;
  arm64) marker='paciasp|bti' ;;
  *) marker= ;;
esac
if [ -n "$marker" ]; then
  objdump=objdump
  [ "$arch" = arm64 ] && [ "$(dpkg --print-architecture)" != arm64 ] && objdump=aarch64-linux-gnu-objdump
  markers=$("$objdump" -d --no-show-raw-insn "$bin" | grep -Ec "\s($marker)" || true)
  [ "$markers" -ge 100 ] || bad "only $markers control-flow markers in the code"
fi

if [ -n "$commands" ]; then
  # One "command" line per compiled file; the program's own objects are those
  # of the top-level targets (the tests' helpers may differ on purpose).
  program=$(grep -E '^\s*"command":.* -o CMakeFiles/' "$commands" || true)
  [ -n "$program" ] || bad "no compile commands of the program in $commands"
  missing=$(grep -v -e '-D_FORTIFY_SOURCE=' <<<"$program" | sed -E 's/.* -c ([^ "]+).*/\1/' || true)
  [ -z "$missing" ] || bad "compiled without _FORTIFY_SOURCE: $missing"
fi
exit "$fail"
