# The date of a build and the version of its Debian package, from
# packaging/debian/changelog and the system the build runs on:
# - CORVANTI_SOURCE_DATE_EPOCH: every time stamp the build and its package
#   hold (SOURCE_DATE_EPOCH when it is set at configure time, else the date
#   of the changelog's newest entry), so that one source gives the same
#   bytes whatever the folder, the day and the files' modification times;
#   custom commands (Qt's rcc embeds each resource's time) and cpack get it;
# - CORVANTI_DEB_VERSION: PROJECT_VERSION-REVISION+SYSTEM, e.g.
#   1.0.0.0-1+deb13, SYSTEM naming the release whose libraries the program
#   is linked against: this machine's, as cross builds use its multiarch
#   libraries (CORVANTI_DEB_SYSTEM overrides it);
# - CORVANTI_DEB_CHANGELOG: the changelog with its newest entry stamped with
#   that version and the release's code name, compressed for the package.
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(READ ${changelog} changelog_text)

# The newest entry: its header line and its trailer's date (RFC 2822).
if(NOT changelog_text MATCHES "^corvanti \\(([^)]+)\\) [^;\n]+;")
  message(FATAL_ERROR "packaging/debian/changelog does not start with an entry of corvanti")
endif()
set(changelog_version ${CMAKE_MATCH_1})
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is for '${changelog_version}', "
                      "the program is at ${PROJECT_VERSION}; add an entry for it")
endif()
string(REGEX MATCH "\n -- [^\n]*>  ([^\n]+)" trailer "${changelog_text}")
set(date "${CMAKE_MATCH_1}")

# Seconds since 1970 of "Sun, 20 Dec 2026 00:00:00 +0000": days from the
# civil date (Howard Hinnant's algorithm), then the time of day and the zone.
function(corvanti_rfc2822_epoch date out)
  if(NOT date MATCHES "^[A-Za-z]+, +([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/debian/changelog: cannot read the date '${date}'")
  endif()
  set(d ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(y ${CMAKE_MATCH_3})
  set(hh ${CMAKE_MATCH_4})
  set(mm ${CMAKE_MATCH_5})
  set(ss ${CMAKE_MATCH_6})
  set(sign ${CMAKE_MATCH_7})
  set(zh ${CMAKE_MATCH_8})
  set(zm ${CMAKE_MATCH_9})
  # Without leading zeros, which math() would not read as decimal.
  foreach(name d hh mm ss zh zm)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${name} "${${name}}")
  endforeach()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${month} m)
  if(m LESS 0 OR y LESS 1970)
    message(FATAL_ERROR "packaging/debian/changelog: cannot read the date '${date}'")
  endif()
  # A year that starts in March, so that the leap day comes last.
  math(EXPR m "${m} + 1")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR mp "${m} + 9")
  else()
    math(EXPR mp "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400 + ${hh} * 3600 + ${mm} * 60 + ${ss}")
  # A zone east of Greenwich (+hhmm) is ahead of UTC.
  math(EXPR zone "${zh} * 3600 + ${zm} * 60")
  if(sign STREQUAL "+")
    math(EXPR epoch "${epoch} - ${zone}")
  else()
    math(EXPR epoch "${epoch} + ${zone}")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CORVANTI_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  corvanti_rfc2822_epoch("${date}" CORVANTI_SOURCE_DATE_EPOCH)
endif()
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CORVANTI_SOURCE_DATE_EPOCH}")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CORVANTI_DEB_VERSION ${PROJECT_VERSION})
  return()
endif()

# The release: Debian and Raspberry Pi OS N give debN (Debian's own suffix
# for a stable release's packages), another system IDVERSION (ubuntu24.04).
set(CORVANTI_DEB_REVISION 1 CACHE STRING "Debian revision of the package: raised for a change of the packaging alone")
set(CORVANTI_DEB_SYSTEM "" CACHE STRING "Release the package is for, as its version names it (empty: this system's, e.g. deb13)")
set(os_ID "")
set(os_VERSION_ID "")
set(os_VERSION_CODENAME "")
foreach(file /etc/os-release /usr/lib/os-release)
  if(EXISTS ${file})
    file(STRINGS ${file} os_lines REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
    foreach(line IN LISTS os_lines)
      if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
        set(os_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      endif()
    endforeach()
    break()
  endif()
endforeach()
set(system ${CORVANTI_DEB_SYSTEM})
if(NOT system AND os_VERSION_ID)
  if(os_ID MATCHES "^(debian|raspbian)$")
    set(system deb${os_VERSION_ID})
  else()
    set(system ${os_ID}${os_VERSION_ID})
  endif()
endif()
set(CORVANTI_DEB_RELEASE ${CORVANTI_DEB_REVISION})
if(system)
  string(APPEND CORVANTI_DEB_RELEASE +${system})
endif()
set(CORVANTI_DEB_VERSION ${PROJECT_VERSION}-${CORVANTI_DEB_RELEASE})
set(suite ${os_VERSION_CODENAME})
if(NOT suite)
  set(suite unstable)
endif()

# The changelog as the package carries it.
find_program(CORVANTI_GZIP gzip REQUIRED)
mark_as_advanced(CORVANTI_GZIP)
string(REGEX REPLACE "^corvanti \\([^)]+\\) [^;\n]+;" "corvanti (${CORVANTI_DEB_VERSION}) ${suite};"
       stamped "${changelog_text}")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian)
set(CORVANTI_DEB_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/changelog.Debian.gz)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/changelog.Debian "${stamped}")
execute_process(COMMAND ${CORVANTI_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/changelog.Debian
                OUTPUT_FILE ${CORVANTI_DEB_CHANGELOG}
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Debian package: version ${CORVANTI_DEB_VERSION}; time stamps at ${CORVANTI_SOURCE_DATE_EPOCH}")
