#!/usr/bin/env bash
# Reads the program as a Debian package installs it and fails unless it was
# built with Debian's hardening: position-independent, stack protector,
# read-only relocations bound at start (RELRO and BIND_NOW), stack-clash and
# control-flow protection, and _FORTIFY_SOURCE.
#   check_hardening.sh DEB ARCH [COMPILE_COMMANDS]
# COMPILE_COMMANDS, the build's compile_commands.json, shows _FORTIFY_SOURCE
# on every file of the program: a program whose every fortifiable call is
# proven safe when compiled keeps no trace of it in the binary.
#
# hardening-check must say "yes" on every line the toolchain can give. Two
# lines depend on more than the program's own code: the linker marks a
# program for control-flow protection (x86: IBT and SHSTK; arm64: BTI and
# PAC) only when every object linked in carries the mark, the C library's
# start files included. Where those files lack it (Debian 12 and 13 build
# glibc without), no program of that system gets the mark, Debian's own
# included; the line is then let through, and the code's own markers are
# counted below instead.
set -euo pipefail
deb=$1 arch=$2 commands=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
fail=0
bin=corvanti
bad() { echo "$(basename "$bin") ($arch): $*" >&2; fail=1; }

# The start files every program of the target is linked with, and whether
# they all carry the control-flow mark.
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
# The target's binutils where the build machine is another (cross builds).
nm=nm objdump=objdump
if command -v "$triplet-nm" >/dev/null; then nm=$triplet-nm; fi
if command -v "$triplet-objdump" >/dev/null; then objdump=$triplet-objdump; fi
start_files_marked() {
  local file path
  for file in Scrt1.o crti.o crtbeginS.o crtendS.o crtn.o; do
    path=$("$triplet-gcc" -print-file-name="$file")
    [ -f "$path" ] && grep -Eq "Properties: .*$1" <<<"$(readelf -nW "$path")" || return 1
  done
}
case $arch in
  amd64|i386) cf_note='x86 feature: IBT, SHSTK' ;;
  arm64) cf_note='AArch64 feature: BTI, PAC' ;;
  *) cf_note= ;;
esac
cf_possible=false
if [ -n "$cf_note" ] && start_files_marked "$cf_note"; then cf_possible=true; fi
# The marks hardening-check looks for on other processors are not this
# one's; Debian 12's hardening-check knows nothing of branch protection.
options=()
if [ "$cf_note" != 'x86 feature: IBT, SHSTK' ] || ! $cf_possible; then options+=(--nocfprotection); fi
help=$(hardening-check --help 2>&1 || true)
if grep -q -- --nobranchprotection <<<"$help" &&
   { [ "$cf_note" != 'AArch64 feature: BTI, PAC' ] || ! $cf_possible; }; then
  options+=(--nobranchprotection)
fi
# Each program the package ships: the console, corvanti-ports and corvanti-send.
# hardening-check disassembles with the objdump on the PATH: the target's.
mkdir "$work/tools"
ln -s "$(command -v "$objdump")" "$work/tools/objdump"
for bin in "$work/root/usr/bin/corvanti" "$work/root/usr/bin/corvanti-ports" "$work/root/usr/bin/corvanti-send"; do
  [ -f "$bin" ] || { bad "not in the package"; continue; }
  program_options=("${options[@]}")
  # Fortify: the run-time checked forms, or (none needed) the switch on every
  # file, read below from the compile commands.
  symbols=$("$nm" -D "$bin")
  fortified=$(grep -v __stack_chk_ <<<"$symbols" | grep -c '_chk@') || true
  if [ "$fortified" -eq 0 ]; then
    if [ -n "$commands" ]; then program_options+=(--nofortify); else bad "no fortified calls, and no compile commands to show _FORTIFY_SOURCE"; fi
  fi
  if [ -z "$cf_note" ]; then
    echo "no control-flow marks on $arch"
  else
    echo "the C library's start files for $arch $($cf_possible && echo carry || echo lack) the mark \"$cf_note\""
  fi
  echo "hardening-check ${program_options[*]}"
  PATH=$work/tools:$PATH hardening-check "${program_options[@]}" "$bin" || bad "hardening-check failed"

  # (Each tool's whole output first: with pipefail, grep -q leaving early
  # would fail the pipe.)
  grep -q 'Type: *DYN' <<<"$(readelf -hW "$bin")" || bad "not position-independent"
  grep -q GNU_RELRO <<<"$(readelf -lW "$bin")" || bad "no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$(readelf -dW "$bin")" || bad "no BIND_NOW"
  grep -q ' U __stack_chk_fail' <<<"$symbols" || bad "no stack protector (__stack_chk_fail)"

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
    markers=$("$objdump" -d --no-show-raw-insn "$bin" | grep -Ec "\s($marker)") || true
    [ "$markers" -ge 100 ] || bad "only $markers control-flow markers in the code"
  fi
done

bin=corvanti
if [ -n "$commands" ]; then
  # One "command" line per compiled file; the program's own objects are those
  # of the top-level targets (the tests' helpers may differ on purpose).
  program=$(grep -E '^\s*"command":.* -o (ports/)?CMakeFiles/' "$commands" || true)
  [ -n "$program" ] || bad "no compile commands of the program in $commands"
  missing=$(grep -v -e '-D_FORTIFY_SOURCE=' <<<"$program" | sed -E 's/.* -c ([^ "]+).*/\1/' || true)
  [ -z "$missing" ] || bad "compiled without _FORTIFY_SOURCE: $missing"
fi
exit "$fail"
