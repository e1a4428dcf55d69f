# Zips the Windows program folder FOLDER into ZIP, the same bytes from any
# build: its files in sorted order below the folder's name, every time in
# them EPOCH (seconds since 1970, the build's date), recorded in UTC. Then
# unpacks the zip into UNPACK, so that the installer is made from the same
# files with the same times (NSIS records each file's time).
#   cmake -DFOLDER=DIR -DZIP=FILE -DEPOCH=SECONDS -DUNPACK=DIR -P zip.cmake
cmake_policy(VERSION 3.21)
foreach(name FOLDER ZIP EPOCH UNPACK)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "zip.cmake: -D${name}=... missing")
  endif()
endforeach()

get_filename_component(parent "${FOLDER}" DIRECTORY)
get_filename_component(name "${FOLDER}" NAME)
# Files only, in byte order: a folder named in the list would be added with
# its contents in the order the file system lists them.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${parent}" "${FOLDER}/*")
list(SORT files)
list(JOIN files "\n" listing)
get_filename_component(zip_dir "${ZIP}" DIRECTORY)
set(list_file "${zip_dir}/${name}.zip-files")
file(WRITE "${list_file}" "${listing}\n")

# cmake -E tar takes every time of an entry (modification, access, change)
# from SOURCE_DATE_EPOCH; a zip keeps the first in local time as well, hence
# a zone of its own.
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
set(ENV{TZ} UTC0)
file(REMOVE "${ZIP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "--files-from=${list_file}"
                WORKING_DIRECTORY "${parent}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${list_file}")

file(REMOVE_RECURSE "${UNPACK}")
file(MAKE_DIRECTORY "${UNPACK}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}"
                WORKING_DIRECTORY "${UNPACK}"
                COMMAND_ERROR_IS_FATAL ANY)
