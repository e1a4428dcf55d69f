# Read by cpack before it makes the Debian package: the package's time stamps
# (its archive members and every file in it) are the build's date, unless
# SOURCE_DATE_EPOCH is set for cpack itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CORVANTI_SOURCE_DATE_EPOCH})
endif()
