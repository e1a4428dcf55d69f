#!/usr/bin/env bash
# Qt 6.8.2 (qtbase) for Windows x86-64 with MinGW-w64, for the Windows cross
# build (cmake/toolchains/mingw-w64.cmake):
#   qt-mingw.sh              prints the path of an archive of it, with its
#                            SHA256SUMS beside it; builds it first if need be
#   qt-mingw.sh versions     (in the Debian 13 system) the tools it is built with
#   qt-mingw.sh build DIR    (in the Debian 13 system) builds it into DIR
# Needs root, as scripts/debian13.sh does.
#
# The archive is the prebuilt one beside the clone
# (../shared/toolchains/windows, or CORVANTI_QT_MINGW_SHARED) when it is
# there and matches its SHA256SUMS: the same files, made the same way. One
# that does not match is not used. Else it is built from Debian 13's
# qt6-base source, in the Debian 13 system (scripts/debian13.sh, list
# scripts/packages/debian13-qtmingw.txt), and cached as
# $CORVANTI_CACHE/qt-mingw/KEY/ (/var/cache/corvanti). KEY covers what the
# files depend on: the source version, this script, the package list and the
# versions of the tools in that system. It is made under KEY.lock, so runs
# side by side that need it wait for one build.
#
# The build: `apt-get source qt6-base=$version` (checked against trixie's
# signed index), Debian's patches applied but enable_skip_plugins.patch,
# which is reverted (with it find_package(Qt6) imports no plugin targets),
# configured for win32-g++ with the host tools of Debian's Qt 6.8.2. Only
# Core, Gui, Widgets and Test, the platform plugins qwindows, qoffscreen and
# qminimal, the modern Windows style and the ico and gif image plugins. It
# is reproducible: fixed paths, SOURCE_DATE_EPOCH from Debian's changelog,
# the archive's entries in name order with one time and owner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
clone=$(cd "$here/.." && pwd)
me=$here/$(basename "$0")

# trixie's version when this was written. Debian ships Qt's fixes as new
# versions of the source package, and the mirror keeps only the newest: set
# this to what `apt-cache showsrc qt6-base` lists in the Debian 13 system.
version=6.8.2+dfsg-9+deb13u2
name=qt6.8.2-base-mingw-w64-x86_64.tar.xz

say() { echo "qt-mingw.sh: $*" >&2; }

# --- in the Debian 13 system ---------------------------------------------
tools=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev
       binutils-mingw-w64-x86-64 cmake ninja-build qt6-base-dev qt6-base-dev-tools
       libqt6core6t64 dpkg-dev xz-utils tar)

versions() {
  dpkg-query -W -f='${Package} ${Version}\n' "${tools[@]}"
}

# Qt's own configure line; README-like reasons in docs/windows.md.
configure_flags=(
  -release -shared -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-pkg-config
  -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent -no-feature-xml
  -no-feature-vulkan -no-feature-tabletevent -no-feature-directwrite3 -no-feature-direct2d1_1
  -no-feature-cpp-winrt
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
)

build() {
  local out=$1
  [ -n "${CORVANTI_DEBIAN13:-}" ] || { say "build runs in the Debian 13 system"; exit 2; }
  umask 022
  export LC_ALL=C.UTF-8 TZ=UTC
  # Fixed paths, the same on every run: the run's system is its own.
  local top=/build
  local src=$top/src build=$top/build prefix=$top/qt6-mingw
  rm -rf "$top"
  mkdir -p "$top" "$build"
  cd "$top"

  local mirror
  mirror=$(sed -n 's/^deb \([^ ]*\) trixie main.*/\1/p' /etc/apt/sources.list | head -n 1)
  [ -n "$mirror" ] || { say "no trixie entry in /etc/apt/sources.list"; exit 1; }
  echo "deb-src $mirror trixie main" >/etc/apt/sources.list.d/qt-mingw-source.list
  apt-get -q update >/dev/null
  apt-get -q source --only-source "qt6-base=$version" || {
    say "trixie serves no qt6-base $version; it has: $(apt-cache showsrc qt6-base | sed -n 's/^Version: //p' | tr '\n' ' ')"
    exit 1
  }
  mv "qt6-base-${version%%+*}+dfsg" "$src"
  cd "$src"
  local reverted=enable_skip_plugins.patch
  grep -qx "$reverted" debian/patches/series || { say "debian/patches/series has no $reverted"; exit 1; }
  patch -R -p1 --no-backup-if-mismatch <"debian/patches/$reverted"
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)
  export SOURCE_DATE_EPOCH

  cat >"$top/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  local map="-ffile-prefix-map=$src=. -ffile-prefix-map=$build=."
  cd "$build"
  "$src/configure" -prefix "$prefix" "${configure_flags[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$top/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map"
  cmake --build . --parallel "$(nproc)"
  cmake --install .

  cd "$prefix"
  find bin plugins -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-all {} +
  for plugin in platforms/qwindows.dll platforms/qoffscreen.dll platforms/qminimal.dll \
                styles/qmodernwindowsstyle.dll imageformats/qico.dll imageformats/qgif.dll; do
    [ -f "plugins/$plugin" ] || { say "no plugin $plugin was built"; exit 1; }
  done
  mkdir -p licenses
  cp "$src"/LICENSES/* licenses/
  cp "$src/debian/copyright" licenses/debian-copyright
  local dsc
  dsc=$(cd "$top" && sha256sum "qt6-base_${version#*:}.dsc")
  {
    echo "Qt 6.8.2 qtbase for Windows x86-64 (MinGW-w64, posix threads), built by the Corvanti project's scripts/qt-mingw.sh on Debian 13."
    echo "source:     Debian source package qt6-base $version ($dsc)"
    echo "compiler:   $(dpkg-query -W -f='${Package} ${Version}' g++-mingw-w64-x86-64-posix) (GCC $(dpkg-query -W -f="\${Version}" g++-mingw-w64-x86-64-posix | cut -d- -f1), posix threads; runtime DLLs in /usr/lib/gcc/x86_64-w64-mingw32/14-posix/)"
    echo "mingw-w64:  $(dpkg-query -W -f='${Package} ${Version}' mingw-w64-x86-64-dev), $(dpkg-query -W -f='${Package} ${Version}' binutils-mingw-w64-x86-64)"
    echo "cmake:      $(dpkg-query -W -f='${Version}' cmake), ninja-build $(dpkg-query -W -f='${Version}' ninja-build)"
    echo "host tools: Debian qt6-base-dev-tools $(dpkg-query -W -f='${Version}' qt6-base-dev-tools) (QT_HOST_PATH=/usr)"
    echo "configure:  ${configure_flags[*]}"
    echo "Debian patches applied (debian/patches/series order):"
    sed -e '/^#/d' -e '/^$/d' -e "/^$reverted\$/d" -e 's/^/  /' "$src/debian/patches/series"
    echo "Reverted: $reverted (restores QT_SKIP_AUTO_PLUGIN_INCLUSION=OFF, upstream's default)."
    echo "DLLs stripped with x86_64-w64-mingw32-strip --strip-all. SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH."
  } >BUILD-INFO.txt

  cd "$top"
  mkdir -p "$out"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
      -cf - qt6-mingw | xz -9 -T1 >"$out/$name"
  (cd "$out" && sha256sum "$name" >SHA256SUMS)
  cp qt6-mingw/BUILD-INFO.txt "$out/"
}

# --- out here: which archive ----------------------------------------------
# How the steps in the Debian 13 system are run (a test puts a stand-in).
inside() {
  if [ -n "${CORVANTI_QT_MINGW_INSIDE:-}" ]; then
    $CORVANTI_QT_MINGW_INSIDE "$@"
  else
    bash "$clone/scripts/debian13.sh" run qtmingw -- bash "$me" "$@"
  fi
}

resolve() {
  local shared=${CORVANTI_QT_MINGW_SHARED:-$clone/../shared/toolchains/windows}
  [ ! -d "$shared" ] || shared=$(cd "$shared" && pwd)
  if [ -f "$shared/$name" ]; then
    if (cd "$shared" && grep "  $name\$" SHA256SUMS 2>/dev/null | sha256sum -c --status 2>/dev/null); then
      say "the prebuilt Qt for MinGW: $shared/$name"
      echo "$shared/$name"
      return
    fi
    say "$shared/$name does not match its SHA256SUMS: not used; Qt for MinGW is built instead"
  fi
  [ "$(id -u)" -eq 0 ] || [ -n "${CORVANTI_QT_MINGW_INSIDE:-}" ] ||
    { say "building Qt for MinGW needs root (scripts/debian13.sh)"; exit 1; }
  local made_with key cache dir
  made_with=$(inside versions) || { say "the Debian 13 system could not be made"; exit 1; }
  key=$(printf '%s\n' "$version" "$(uname -m)" "$(sha256sum <"$me")" \
          "$(sha256sum <"$clone/scripts/packages/debian13-qtmingw.txt")" "$made_with" |
        sha256sum | cut -c1-16)
  cache=${CORVANTI_CACHE:-/var/cache/corvanti}/qt-mingw
  dir=$cache/$key
  mkdir -p "$cache"
  (
    flock 9
    [ -f "$dir/complete" ] && exit 0
    say "building Qt for MinGW from Debian 13's qt6-base $version (cached as $dir; log $dir.log)"
    local begun=$SECONDS
    rm -rf "$dir" "$dir.new"
    inside build "$dir.new" >"$dir.log" 2>&1 || {
      tail -n 40 "$dir.log" >&2
      say "the build failed (log: $dir.log)"
      rm -rf "$dir.new"
      exit 1
    }
    (cd "$dir.new" && sha256sum -c --status SHA256SUMS) || { say "the build left no archive"; exit 1; }
    printf '%s\n' "$made_with" >"$dir.new/made-with"
    mv "$dir.log" "$dir.new/build.log"
    mv "$dir.new" "$dir"
    touch "$dir/complete"
    say "built in $(( SECONDS - begun )) s"
  ) 9>"$dir.lock"
  say "Qt for MinGW built here: $dir/$name"
  echo "$dir/$name"
}

# Read whole before it runs: an edit of this file during a build does not
# change what the build does next.
main() {
  case ${1:-} in
    "") [ $# -eq 0 ] || exit 2; resolve ;;
    versions) versions ;;
    build) [ $# -eq 2 ] || { echo "usage: qt-mingw.sh [versions | build DIR]" >&2; exit 2; }; build "$2" ;;
    *) echo "usage: qt-mingw.sh [versions | build DIR]" >&2; exit 2 ;;
  esac
}
main "$@"; exit
