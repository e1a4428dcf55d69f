# The Windows program folder that `cmake --install` makes: corvanti.exe at
# the top with the Qt DLLs it links, Qt's windows platform and windowsvista
# style plugins, the MinGW runtime and the licences; every program file
# stripped, then checked for imports that neither the folder nor Windows
# provides. The target windows_packages turns that folder into the zip and
# the NSIS installer.
if(NOT WIN32)
  return()
endif()

# A Windows program keeps its DLLs beside it: no bin/ below the prefix. A
# plain variable, as Qt's packages have put GNUInstallDirs' "bin" in the cache.
set(CMAKE_INSTALL_BINDIR .)
set(CORVANTI_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:Qt6::SerialPort>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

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

# Ours, and Qt's: the DLLs are under the LGPL 3.
set(CORVANTI_LGPL3 /usr/share/common-licenses/LGPL-3 CACHE FILEPATH "The text of the LGPL 3")
if(NOT EXISTS "${CORVANTI_LGPL3}")
  message(FATAL_ERROR "No LGPL 3 text at ${CORVANTI_LGPL3}: set CORVANTI_LGPL3 to the file")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${CORVANTI_LGPL3} DESTINATION . RENAME LICENSE-Qt-LGPL-3.txt)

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
# folder, from a fresh install of the folder.
set(package_root ${CMAKE_BINARY_DIR}/packages)
set(folder_name corvanti-${PROJECT_VERSION}-win64)
find_program(CORVANTI_MAKENSIS makensis)
add_custom_target(windows_packages
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${package_root}/${folder_name}
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${package_root}/${folder_name} -DOUT=${package_root}
          -P ${CORVANTI_WINDOWS_DIR}/nsis-lists.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${package_root}
          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${folder_name}.zip --format=zip ${folder_name}
  COMMAND ${CORVANTI_MAKENSIS} -V2 -INPUTCHARSET UTF8
          -DVERSION=${PROJECT_VERSION}
          -DFOLDER=${package_root}/${folder_name}
          -DLISTS=${package_root}
          -DICON=${PROJECT_SOURCE_DIR}/packaging/icons/corvanti.ico
          -DOUTFILE=${CMAKE_BINARY_DIR}/corvanti-${PROJECT_VERSION}-setup.exe
          ${CORVANTI_WINDOWS_DIR}/corvanti.nsi
  DEPENDS corvanti
  BYPRODUCTS ${CMAKE_BINARY_DIR}/${folder_name}.zip ${CMAKE_BINARY_DIR}/corvanti-${PROJECT_VERSION}-setup.exe
  COMMENT "Windows zip and installer"
  VERBATIM)
