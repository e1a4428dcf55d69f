# Installs the program the way desktops look for it, and packages it for Debian.
include(GNUInstallDirs)

set(CORVANTI_APP_ID example.corvanti.Corvanti)
set(linux_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(icons_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging/icons)

install(TARGETS corvanti RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
  install(FILES ${linux_dir}/${CORVANTI_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${linux_dir}/${CORVANTI_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size IN LISTS CORVANTI_ICON_SIZES)
    install(FILES ${icons_dir}/png/corvanti-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CORVANTI_APP_ID}.png)
  endforeach()
  install(FILES ${icons_dir}/corvanti.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${CORVANTI_APP_ID}.svg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvanti)
set(CPACK_PACKAGE_VENDOR Corvanti)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console for testing and configuring a 19-relay serial board")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens the board's serial port, switches each of its 19 relays on or off, sets each relay's logic, sends the board-wide commands and free command lines, and logs every byte sent and received.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvanti <packages@corvanti.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://corvanti.example/)
# Qt's libraries from the program's own links; the fonts the window falls back on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_STRIP_FILES ON)
include(CPack)
