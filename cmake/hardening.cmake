# Debian's hardening flags for optimised Linux builds, and the Debian
# architecture of the target (CORVANTI_DEB_ARCH), which the flags and the
# package both follow.

# The target's Debian architecture: from its multiarch triplet when the
# compiler has one (native and cross builds alike), else from the processor.
set(CORVANTI_DEB_ARCH "" CACHE STRING "Debian architecture of the target (empty: from the toolchain)")
if(NOT CORVANTI_DEB_ARCH AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(CORVANTI_DPKG_ARCHITECTURE dpkg-architecture)
  mark_as_advanced(CORVANTI_DPKG_ARCHITECTURE)
  if(CORVANTI_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND ${CORVANTI_DPKG_ARCHITECTURE} -qDEB_HOST_ARCH -t${CMAKE_LIBRARY_ARCHITECTURE}
                    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT deb_arch)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
    if(processor MATCHES "^(x86_64|amd64)$")
      set(deb_arch amd64)
    elseif(processor MATCHES "^(aarch64|arm64)$")
      set(deb_arch arm64)
    elseif(processor MATCHES "^arm")
      set(deb_arch armhf)
    elseif(processor MATCHES "^i[3-6]86$")
      set(deb_arch i386)
    else()
      message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}; set CORVANTI_DEB_ARCH")
    endif()
  endif()
  set(CORVANTI_DEB_ARCH ${deb_arch})
endif()

find_program(CORVANTI_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(CORVANTI_DPKG_BUILDFLAGS)
set(hardening_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$"
   AND NOT CORVANTI_SANITIZE AND CORVANTI_DPKG_BUILDFLAGS)
  set(hardening_default ON)
endif()
option(CORVANTI_HARDENING "Build with Debian's hardening flags and BIND_NOW" ${hardening_default})
if(NOT CORVANTI_HARDENING)
  return()
endif()
if(NOT CORVANTI_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "CORVANTI_HARDENING needs dpkg-buildflags (package dpkg-dev)")
endif()

# The flags for the target's architecture, as a Debian package build would
# get them; the optimisation, debug and path-mapping flags stay the build
# type's own.
function(corvanti_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CORVANTI_DEB_ARCH}
                          DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${CORVANTI_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

corvanti_buildflags(CPPFLAGS cppflags)
corvanti_buildflags(CXXFLAGS cxxflags)
corvanti_buildflags(LDFLAGS ldflags)

# Control-flow protection and stack-clash protection, which newer dpkg adds
# by itself, where the target has them.
include(CheckCXXCompilerFlag)
set(extra)
if(CORVANTI_DEB_ARCH MATCHES "^(amd64|i386)$")
  list(APPEND extra -fcf-protection)
elseif(CORVANTI_DEB_ARCH STREQUAL "arm64")
  list(APPEND extra -mbranch-protection=standard)
endif()
list(APPEND extra -fstack-clash-protection)
foreach(flag IN LISTS extra)
  if(NOT flag IN_LIST cxxflags)
    string(MAKE_C_IDENTIFIER "CORVANTI_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND cxxflags ${flag})
    endif()
  endif()
endforeach()
# The compiler's code-generation switches go into the program itself, so a
# check of the installed file can see how each part was compiled.
list(APPEND cxxflags -frecord-gcc-switches)
if(NOT "-Wl,-z,now" IN_LIST ldflags)
  list(APPEND ldflags -Wl,-z,now)
endif()

add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
message(STATUS "Hardening for ${CORVANTI_DEB_ARCH}: ${cppflags} ${cxxflags} ${ldflags}")
