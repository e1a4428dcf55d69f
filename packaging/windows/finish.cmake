# Last step of installing the Windows program folder CORVANTI_FOLDER: strips
# every program file with CORVANTI_STRIP (when given), then reads each one's
# imports with CORVANTI_OBJDUMP and fails on a DLL that is neither in the
# folder nor part of Windows. Usable alone:
#   cmake -DCORVANTI_FOLDER=DIR -DCORVANTI_OBJDUMP=x86_64-w64-mingw32-objdump -P finish.cmake
cmake_policy(VERSION 3.21)

# DLLs every Windows 10 (1809 and later) and 11 has, as the Qt and MinGW DLLs
# import them (Qt 6.8's Gui draws through Direct3D 12 and DirectWrite); the
# api-ms-win-* API sets are Windows' own too.
set(system_dlls
  advapi32 authz comdlg32 d3d9 d3d11 d3d12 dwmapi dwrite dxgi gdi32 imm32 kernel32 mpr msvcrt
  netapi32 ole32 oleaut32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winmm
  ws2_32 wtsapi32)

file(GLOB_RECURSE program_files LIST_DIRECTORIES false "${CORVANTI_FOLDER}/*.exe" "${CORVANTI_FOLDER}/*.dll")
if(NOT EXISTS "${CORVANTI_FOLDER}/corvanti.exe")
  message(FATAL_ERROR "${CORVANTI_FOLDER}: no corvanti.exe at the top of the folder")
endif()

# --preserve-dates keeps the time in each file's header (the link's: the
# build's date for ours, Qt's build's for its DLLs), which strip would
# otherwise set to the present.
if(CORVANTI_STRIP)
  foreach(file IN LISTS program_files)
    execute_process(COMMAND ${CORVANTI_STRIP} --strip-all --preserve-dates ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

# A DLL is found beside the program, whichever subfolder imports it.
file(GLOB shipped RELATIVE "${CORVANTI_FOLDER}" "${CORVANTI_FOLDER}/*.dll")
string(TOLOWER "${shipped}" shipped)

set(missing)
foreach(file IN LISTS program_files)
  execute_process(COMMAND ${CORVANTI_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    string(REGEX REPLACE "\\.dll$" "" base "${dll}")
    if(dll IN_LIST shipped OR base IN_LIST system_dlls OR dll MATCHES "^api-ms-win-")
      continue()
    endif()
    file(RELATIVE_PATH name "${CORVANTI_FOLDER}" "${file}")
    list(APPEND missing "${name} imports ${dll}")
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "DLLs that neither the folder nor Windows provides:\n  ${missing}")
endif()
list(LENGTH program_files count)
message(STATUS "${count} program files, every import found")
