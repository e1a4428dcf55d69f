# Run by cpack on the staged files before it makes the Debian package. A
# package with a Debian revision in its version carries its changelog as
# changelog.Debian.gz, stamped with that version (release.cmake); an install
# from source keeps the changelog as it is in the source.
set(doc ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/corvanti)
if(NOT EXISTS ${doc}/changelog.gz)
  message(FATAL_ERROR "no changelog.gz staged in ${doc}")
endif()
file(REMOVE ${doc}/changelog.gz)
file(COPY_FILE ${CPACK_CORVANTI_DEB_CHANGELOG} ${doc}/changelog.Debian.gz)
# Debian's mode, whatever the umask the build folder was made with.
file(CHMOD ${doc}/changelog.Debian.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
