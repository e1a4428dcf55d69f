# Helpers the stage scripts source.
#
# `made_afresh FOLDER MADE_BY`: a build folder made by other tools than
# MADE_BY names (another system, an upgrade, an edited toolchain file) is
# emptied first, as CMake keeps what it found the first time; then MADE_BY
# is noted in it.
#
# Steps that run side by side: `step NAME COMMAND...` starts COMMAND in the
# background with its output in $step_logs/NAME.log; `finish` waits for the
# steps in the order they started, prints each one's verdict (through the
# stage's `say`) and log, and fails if any of them failed.
#
# `on_display COMMAND...` runs a window test of an emulated program, one at
# a time under the lock file $display_lock (the stages keep their displays'
# socket files in a folder of their own), its output in one piece.

steps=()

made_afresh() {
  local build=$1 made_by=$2
  if [ -d "$build" ] && [ "$(cat "$build/.made-by" 2>/dev/null)" != "$made_by" ]; then
    say "$build was made by other tools: made afresh"
    rm -rf "$build"
  fi
  mkdir -p "$build"
  echo "$made_by" >"$build/.made-by"
}

step() {
  local name=$1; shift
  ( "$@" ) >"$step_logs/$name.log" 2>&1 &
  steps+=("$name:$!")
}

finish() {
  local entry name rc fail=0
  for entry in "${steps[@]}"; do
    name=${entry%%:*}
    rc=0
    wait "${entry#*:}" || rc=$?
    say "---- $name: $( [ $rc -eq 0 ] && echo passed || echo "FAILED (exit $rc)" )"
    cat "$step_logs/$name.log"
    [ $rc -eq 0 ] || fail=1
  done
  steps=()
  return "$fail"
}

on_display() {
  local out rc=0
  out=$(flock "$display_lock" "$@" 2>&1) || rc=$?
  printf '%s
' "$out"
  return "$rc"
}
