# The Windows program folder that `cmake --install` makes: corvanti.exe and
# the console program corvanti-send.exe at the top with the Qt DLLs they link, Qt's windows platform and modern
# windows style plugins, the MinGW runtime and the licences; every program
# file stripped, then checked for imports that neither the folder nor
# Windows provides. The target windows_packages turns that folder into the
# zip and the NSIS installer.
if(NOT WIN32)
  return()
endif()

# A Windows program keeps its DLLs beside it: no bin/ below the prefix. A
# plain variable, as Qt's packages have put GNUInstallDirs' "bin" in the cache.
set(CMAKE_INSTALL_BINDIR .)
set(CORVANTI_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The build's date (packaging/debian/release.cmake) is the only time the
# program, the zip and the installer hold, so that one source gives the same
# bytes from any folder on any day. MinGW's ld writes SOURCE_DATE_EPOCH as
# the link time in corvanti.exe's header; the strip of the install keeps it.
if(NOT DEFINED CORVANTI_SOURCE_DATE_EPOCH)
  message(FATAL_ERROR "packaging/debian/release.cmake must be included before packaging/windows/install.cmake")
endif()
set_property(TARGET corvanti corvanti-send PROPERTY CXX_LINKER_LAUNCHER
             ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CORVANTI_SOURCE_DATE_EPOCH})

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
# The windowsvista and windows11 styles: each Windows gets its own look.
install(FILES $<TARGET_FILE:Qt6::QModernWindowsStylePlugin> DESTINATION styles)

if(MINGW)
  # The compiler's own runtime: where the compiler finds it (Debian's cross
  # compiler), else beside the compiler (MinGW on Windows).
  get_filename_component(compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      set(found ${compiler_dir}/${dll})
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "MinGW runtime ${dll} not found")
    endif()
    get_filename_component(found ${found} REALPATH)
    install(FILES ${found} DESTINATION .)
  endforeach()
endif()

# Ours at the top; the others' in licenses/. Qt's DLLs are used under the
# LGPL 3: its text and the GPL 3 it builds on, the copyright of the code
# bundled into them and where their source is (Qt-*). CORVANTI_QT_LICENSES
# is the folder with LGPL-3.0-only.txt and GPL-3.0-only.txt: the Qt
# prefix's licenses/ (the prebuilt Qt's), or e.g. C:\Qt\Licenses for Qt's
# installer.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(CORVANTI_QT_LICENSES "${qt_prefix}/licenses" CACHE PATH
    "Folder holding Qt's LGPL-3.0-only.txt and GPL-3.0-only.txt")
foreach(text LGPL-3.0-only.txt GPL-3.0-only.txt)
  if(NOT EXISTS "${CORVANTI_QT_LICENSES}/${text}")
    message(FATAL_ERROR "No ${text} in ${CORVANTI_QT_LICENSES}: set CORVANTI_QT_LICENSES to the folder of "
                        "Qt's licence texts")
  endif()
  install(FILES "${CORVANTI_QT_LICENSES}/${text}" DESTINATION licenses RENAME Qt-${text})
endforeach()
if(EXISTS "${CORVANTI_QT_LICENSES}/debian-copyright")
  install(FILES "${CORVANTI_QT_LICENSES}/debian-copyright" DESTINATION licenses RENAME Qt-debian-copyright.txt)
endif()
# The prebuilt Qt's record of how it was built names its source.
set(qt_source "the Qt Project's qtbase ${Qt6_VERSION}: https://download.qt.io/archive/qt/")
if(EXISTS "${qt_prefix}/BUILD-INFO.txt")
  file(STRINGS "${qt_prefix}/BUILD-INFO.txt" source_line REGEX "^source: +Debian source package ")
  if(source_line MATCHES "Debian source package ([^ ]+) ([^ ]+)")
    set(qt_source "Debian's source package ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}:
  https://sources.debian.org/src/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/
  or, on Debian 13, apt-get source ${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endif()
  install(FILES "${qt_prefix}/BUILD-INFO.txt" DESTINATION licenses RENAME Qt-BUILD-INFO.txt)
endif()
set(qt_source_note "${CMAKE_CURRENT_BINARY_DIR}/Qt-SOURCE.txt")
file(WRITE "${qt_source_note}" "\
Qt ${Qt6_VERSION} in this folder (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll,
platforms/qwindows.dll, styles/qmodernwindowsstyle.dll) is free software
under the GNU Lesser General Public License version 3 (Qt-LGPL-3.0-only.txt,
which adds to Qt-GPL-3.0-only.txt). You may replace these DLLs with your own
build of Qt ${Qt6_VERSION}; the program loads them from this folder.

Their source is ${qt_source}

Qt-BUILD-INFO.txt, where present, tells the compiler, the configure options
and the patches applied. On request the distributor of this program provides
that source and the script that built the DLLs from it.

Qt-debian-copyright.txt, where present, lists the copyright holders and
licences of the code bundled into Qt (zlib, libpng, PCRE2, HarfBuzz,
FreeType, ...).
")
install(FILES "${qt_source_note}" DESTINATION licenses)
if(MINGW)
  # The compiler's runtime DLLs carry notices that must travel with them:
  # Debian's copyright files of the cross compiler, named by the DLLs.
  foreach(pair gcc-mingw-w64-base:libgcc-libstdc++ mingw-w64-common:libwinpthread)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 package)
    list(GET pair 1 name)
    if(EXISTS /usr/share/doc/${package}/copyright)
      install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses RENAME ${name}-copyright.txt)
    endif()
  endforeach()
endif()

# Run after every other rule of this folder has installed its files.
function(corvanti_windows_finish_install)
  install(CODE "
    set(CORVANTI_FOLDER \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(CORVANTI_STRIP \"${CMAKE_STRIP}\")
    set(CORVANTI_OBJDUMP \"${CMAKE_OBJDUMP}\")
    include(\"${CORVANTI_WINDOWS_DIR}/finish.cmake\")
  ")
endfunction()
cmake_language(DEFER CALL corvanti_windows_finish_install)

# corvanti-<version>-win64.zip and corvanti-<version>-setup.exe, in the build
# folder, from a fresh install of the folder (packages/), the installer from
# the zip's files unpacked (packages/installer/): both hold the build's date
# as every file's time.
set(package_root ${CMAKE_BINARY_DIR}/packages)
set(folder_name corvanti-${PROJECT_VERSION}-win64)
find_program(CORVANTI_MAKENSIS makensis)
add_custom_target(windows_packages
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${package_root}/${folder_name}
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${package_root}/${folder_name} -DZIP=${CMAKE_BINARY_DIR}/${folder_name}.zip
          -DEPOCH=${CORVANTI_SOURCE_DATE_EPOCH} -DUNPACK=${package_root}/installer
          -P ${CORVANTI_WINDOWS_DIR}/zip.cmake
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${package_root}/installer/${folder_name} -DOUT=${package_root}
          -P ${CORVANTI_WINDOWS_DIR}/nsis-lists.cmake
  COMMAND ${CORVANTI_MAKENSIS} -V2 -INPUTCHARSET UTF8
          -DVERSION=${PROJECT_VERSION}
          -DFOLDER=${package_root}/installer/${folder_name}
          -DLISTS=${package_root}
          -DICON=${PROJECT_SOURCE_DIR}/packaging/icons/corvanti.ico
          -DOUTFILE=${CMAKE_BINARY_DIR}/corvanti-${PROJECT_VERSION}-setup.exe
          ${CORVANTI_WINDOWS_DIR}/corvanti.nsi
  DEPENDS corvanti corvanti-send
  BYPRODUCTS ${CMAKE_BINARY_DIR}/${folder_name}.zip ${CMAKE_BINARY_DIR}/corvanti-${PROJECT_VERSION}-setup.exe
  COMMENT "Windows zip and installer"
  VERBATIM)
