# Sourced by the scripts that run a Windows build's programs under Wine:
# `winpath PATH` gives PATH as Wine's Z: drive names it, and `use_build_dlls
# BUILD_DIR` points WINEPATH at the Qt DLLs of the build's own prefix and at
# the MinGW runtime beside the compiler.

winpath() { printf 'Z:%s' "$(realpath -m "$1")" | tr / '\\'; }

use_build_dlls() {
  local qt_dir qt_bin dll runtime=()
  qt_dir=$(sed -n 's/^Qt6_DIR:[A-Z]*=//p' "$1/CMakeCache.txt")
  qt_bin=$(realpath "$qt_dir/../../../bin")
  for dll in libstdc++-6.dll libwinpthread-1.dll; do
    runtime+=("$(winpath "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")")
  done
  WINEPATH="$(winpath "$qt_bin");${runtime[0]};${runtime[1]}"
  export WINEPATH
}
