# Installs the program the way desktops look for it, and packages it for Debian.
# The build's date (for every platform) and the Debian package's version.
include(${CMAKE_CURRENT_LIST_DIR}/debian/release.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows/install.cmake)
include(GNUInstallDirs)
# The folders that installing makes get Debian's modes whatever the
# builder's umask, in the package as in an install from source.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CORVANTI_APP_ID example.corvanti.Corvanti)
set(linux_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(icons_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging/icons)

# corvanti-ports goes wherever the console does on Linux, corvanti-send on
# Linux and Windows.
set(programs corvanti)
if(TARGET corvanti-ports)
  list(APPEND programs corvanti-ports)
endif()
list(APPEND programs corvanti-send)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE AND CMAKE_STRIP)
  # A stripped install (cpack, --strip) also drops the compiler's notes, as
  # Debian's own packages do; the ELF property notes stay.
  foreach(program IN LISTS programs)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()
if(UNIX AND NOT APPLE)
  install(FILES ${linux_dir}/${CORVANTI_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${linux_dir}/${CORVANTI_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The theme has the window's sizes and the larger ones docks and software
  # centres ask for.
  foreach(size IN LISTS CORVANTI_ICON_SIZES ITEMS 64 256)
    install(FILES ${icons_dir}/png/corvanti-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CORVANTI_APP_ID}.png)
  endforeach()
  install(FILES ${icons_dir}/corvanti.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${CORVANTI_APP_ID}.svg)

  # The manual pages (English, and Portuguese for pt_BR locales) and the
  # changelog go compressed, reproducibly: no name and no time stamp in the
  # gzip header.
  find_program(CORVANTI_GZIP gzip REQUIRED)
  mark_as_advanced(CORVANTI_GZIP)
  set(pages ${programs})
  list(TRANSFORM pages APPEND .1)
  set(doc_sources packaging/debian/changelog)
  foreach(page IN LISTS pages)
    list(APPEND doc_sources docs/${page} docs/pt_BR/${page})
  endforeach()
  list(TRANSFORM doc_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE doc_paths)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc_paths})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  foreach(source IN LISTS doc_sources)
    get_filename_component(dir ${compressed}/${source} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND ${CORVANTI_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                    OUTPUT_FILE ${compressed}/${source}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  foreach(page IN LISTS pages)
    install(FILES ${compressed}/docs/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${compressed}/docs/pt_BR/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/pt_BR/man1)
  endforeach()
  install(FILES ${compressed}/packaging/debian/changelog.gz ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvanti)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvanti)
set(CPACK_PACKAGE_VENDOR Corvanti)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# PROJECT_VERSION-REVISION+SYSTEM (release.cmake), in the file name too: the
# packages for each release can share a folder or a repository, and an
# upgrade of the system to the next release picks that release's package.
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CORVANTI_DEB_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console for testing and configuring a 19-relay serial board")
# Wrapped as the control file shows it, each line below 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Opens the board's serial port, switches each of its 19 relays on or off,\n"
    "sets each relay's logic, sends the board-wide commands and free command\n"
    "lines, and logs every byte sent and received.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The target's architecture, not the build machine's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CORVANTI_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvanti <packages@corvanti.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://corvanti.example/)
# Qt's libraries from the program's own links; the fonts the window falls back on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_STRIP_FILES ON)
# At cpack time: the build's date for every time stamp of the package, and
# the changelog stamped with the package's version in place of the source's.
set(CPACK_CORVANTI_SOURCE_DATE_EPOCH ${CORVANTI_SOURCE_DATE_EPOCH})
set(CPACK_CORVANTI_DEB_CHANGELOG ${CORVANTI_DEB_CHANGELOG})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/cpack-date.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/cpack-changelog.cmake)
# Debian's modes whatever the builder's umask (CMAKE_INSTALL_DEFAULT_...
# above, for the folders cpack's own install makes).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
