# Cross-builds for Windows x86-64 with Debian 13's MinGW-w64 (GCC 14, posix
# threads) against Qt 6.8.2 for MinGW. Run it in Debian 13 (on Debian 12:
# scripts/debian13.sh run windows -- cmake --preset windows): the Qt DLLs
# need GCC 14's runtime, and Qt 6.8.2 needs host tools of its own version.
#
# Qt for MinGW comes from CORVANTI_QT_MINGW (a prefix holding lib/cmake/Qt6).
# Left empty, from the archive CORVANTI_QT_MINGW_ARCHIVE names (what
# scripts/qt-mingw.sh prints: the prebuilt one beside the clone, or one it
# built), else the prebuilt one beside the clone (../shared/toolchains/windows).
# The archive is checked against the SHA256SUMS beside it and unpacked into
# the build folder once; a different archive is unpacked afresh. The host
# tools (moc, rcc, uic) are Debian's: QT_HOST_PATH=/usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CORVANTI_MINGW_ROOT /usr/x86_64-w64-mingw32)
# The C++ runtime DLLs come from the GCC that built Qt.
set(CORVANTI_MINGW_GCC_RUNTIME /usr/lib/gcc/x86_64-w64-mingw32/14-posix)
if(NOT EXISTS "${CORVANTI_MINGW_GCC_RUNTIME}/libstdc++-6.dll")
  message(FATAL_ERROR "No MinGW-w64 GCC 14 runtime in ${CORVANTI_MINGW_GCC_RUNTIME}: Qt 6.8.2 for MinGW "
                      "needs Debian 13's g++-mingw-w64-x86-64-posix (on Debian 12, build inside "
                      "scripts/debian13.sh run windows -- ...)")
endif()

# Compiler checks run in projects of their own: hand them the prefix found
# here instead of looking again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANTI_QT_MINGW_PREFIX)
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)

set(CORVANTI_QT_MINGW "$ENV{CORVANTI_QT_MINGW}" CACHE PATH
    "Qt for MinGW-w64 prefix; empty: unpack CORVANTI_QT_MINGW_ARCHIVE")
set(CORVANTI_QT_MINGW_ARCHIVE "$ENV{CORVANTI_QT_MINGW_ARCHIVE}" CACHE FILEPATH
    "Qt for MinGW-w64 archive (scripts/qt-mingw.sh); empty: the prebuilt one beside the clone")
if(in_try_compile)
  # CORVANTI_QT_MINGW_PREFIX came from the project that runs the check.
elseif(CORVANTI_QT_MINGW)
  set(CORVANTI_QT_MINGW_PREFIX "${CORVANTI_QT_MINGW}")
else()
  set(archive "${CORVANTI_QT_MINGW_ARCHIVE}")
  if(NOT archive)
    get_filename_component(archive
      "${CMAKE_CURRENT_LIST_DIR}/../../../shared/toolchains/windows/qt6.8.2-base-mingw-w64-x86_64.tar.xz" ABSOLUTE)
  endif()
  get_filename_component(archive_name "${archive}" NAME)
  get_filename_component(archive_dir "${archive}" DIRECTORY)
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "No Qt for MinGW: ${archive} is not there. Make one with scripts/qt-mingw.sh "
                        "(run as root on this machine, not in the Debian 13 system) and give the path it prints "
                        "as CORVANTI_QT_MINGW_ARCHIVE, or set CORVANTI_QT_MINGW to a Qt prefix")
  endif()
  file(STRINGS "${archive_dir}/SHA256SUMS" sum_line REGEX "  ${archive_name}$")
  string(REGEX MATCH "^[0-9a-f]+" expected "${sum_line}")
  file(SHA256 "${archive}" actual)
  if(NOT expected OR NOT actual STREQUAL expected)
    message(FATAL_ERROR "${archive}: SHA-256 ${actual} is not the one in SHA256SUMS (${expected})")
  endif()
  set(unpacked "${CMAKE_BINARY_DIR}/qt-mingw")
  set(stamp "${unpacked}/.sha256")
  set(have "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
  endif()
  if(NOT have STREQUAL actual)
    message(STATUS "Unpacking ${archive_name} into ${unpacked}")
    file(REMOVE_RECURSE "${unpacked}")
    file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${unpacked}")
    file(WRITE "${stamp}" "${actual}")
  endif()
  set(CORVANTI_QT_MINGW_PREFIX "${unpacked}/qt6-mingw")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANTI_MINGW_ROOT} ${CORVANTI_QT_MINGW_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${CORVANTI_QT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt with moc, rcc and uic")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
endif()
