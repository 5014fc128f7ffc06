# The uninstall target: takes away what `cmake --install` of this build folder put in place,
# as its record lists it (packaging/install_record.cmake), and then each folder that the
# install made and that is empty now, deepest first. A folder is only ever removed with
# rmdir, which refuses one that holds anything, and only when the record names it; the record
# names only folders that were missing as an install began, so no folder that was there
# before the install, nor one that holds something else, is removed.
#
# Usage: cmake -DZIDURIZ_BUILD_DIR=DIR -P uninstall.cmake (the record: DIR/install_record.txt,
# or the file that ZIDURIZ_INSTALL_RECORD names). Without a record it says so and fails,
# removing nothing. When a file cannot be removed it fails and keeps the record, so that a
# second run (say, with the rights the install had) can finish.

cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/install_record.cmake")
ziduriz_install_record_file(record)
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "Nothing to uninstall: no install from ${ZIDURIZ_BUILD_DIR} is recorded "
                      "(${record} is not there). An install by `cmake --install` records itself; "
                      "one from before the record was kept can be recorded by installing it again "
                      "with the same prefix.")
endif()

file(STRINGS "${record}" lines)
set(folders "")
foreach(line ${lines})
  if(line MATCHES "^file (.*)$")
    set(file "${CMAKE_MATCH_1}")
    if(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
      message(STATUS "Removing: ${file}")
      file(REMOVE "${file}")
      if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        message(FATAL_ERROR "Could not remove ${file}; the record stays in ${record}.")
      endif()
    else()
      message(STATUS "Not there any more: ${file}")
    endif()
  elseif(line MATCHES "^folder (.*)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A folder sorts before everything below it, so the reverse order empties the deepest first.
list(SORT folders)
list(REVERSE folders)
foreach(folder ${folders})
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status OUTPUT_QUIET
                    ERROR_VARIABLE reason ERROR_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      message(STATUS "Removing folder: ${folder}")
    else()
      message(STATUS "Keeping folder: ${reason}")
    endif()
  endif()
endforeach()
file(REMOVE "${record}")
