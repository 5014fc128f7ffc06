# The record of a source install, which the build folder's uninstall target reads: the files
# `cmake --install` put in place and the folders it had to make for them, each as the path it
# has on this machine (DESTDIR included). The first install rule calls
# ziduriz_install_record_start() and the last ziduriz_install_record_finish(), both in the
# install script's own scope; ZIDURIZ_BUILD_DIR names the build folder.
#
# A folder counts as made by the install when it was not there as the install began: a trial
# install of the same build into a scratch folder shows, before anything is put in place,
# every folder that the install puts something in and every folder above it, and those of
# them that are missing at the destination are the ones the real install makes. So a folder
# that was there before is never in the record, however empty it was.
#
# The record is ZIDURIZ_BUILD_DIR/install_record.txt, or the file that the environment
# variable ZIDURIZ_INSTALL_RECORD names (the tests keep theirs apart from the user's).
# Installs into the same destination add up, so that an install over an earlier one does
# not forget the folders the earlier one made; an install elsewhere starts a new record.
# CPack reads the install script to stage a package and is not recorded: it runs it outside
# script mode. A failed trial install stops the install, before anything is put in place.

cmake_policy(VERSION 3.22)  # the install script itself sets none

function(ziduriz_install_record_file out)
  if(DEFINED ENV{ZIDURIZ_INSTALL_RECORD})
    set(${out} "$ENV{ZIDURIZ_INSTALL_RECORD}" PARENT_SCOPE)
  else()
    set(${out} "${ZIDURIZ_BUILD_DIR}/install_record.txt" PARENT_SCOPE)
  endif()
endfunction()

# Whether this run is one to record: `cmake --install` (or the install target), not CPack and
# not the trial install itself.
function(ziduriz_install_recorded out)
  if(DEFINED CMAKE_SCRIPT_MODE_FILE AND NOT DEFINED ENV{ZIDURIZ_INSTALL_TRIAL})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# `path` as it stands on this machine during the install: made absolute against the
# install's working folder, with DESTDIR put in front, as file(INSTALL) puts it.
function(ziduriz_install_target_path path out)
  get_filename_component(absolute "${path}" ABSOLUTE)
  cmake_path(SET target NORMALIZE "$ENV{DESTDIR}/${absolute}")
  string(REGEX REPLACE "(.)/$" "\\1" target "${target}")
  set(${out} "${target}" PARENT_SCOPE)
endfunction()

function(ziduriz_install_record_start)
  ziduriz_install_recorded(recorded)
  if(NOT recorded)
    return()
  endif()
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  string(RANDOM LENGTH 12 tag)
  set(scratch "${ZIDURIZ_BUILD_DIR}/CMakeFiles/install-trial-${tag}")
  set(arguments --install "${ZIDURIZ_BUILD_DIR}" --prefix "${prefix}")
  if(CMAKE_INSTALL_CONFIG_NAME)
    list(APPEND arguments --config "${CMAKE_INSTALL_CONFIG_NAME}")
  endif()
  if(CMAKE_INSTALL_COMPONENT)
    list(APPEND arguments --component "${CMAKE_INSTALL_COMPONENT}")
  endif()
  # DESTDIR is the scratch folder, so that every file of the trial, whatever its
  # destination, lands below it.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${scratch}" ZIDURIZ_INSTALL_TRIAL=1
            "${CMAKE_COMMAND}" ${arguments}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${scratch}" "${scratch}/*")
  set(missing "")
  foreach(entry ${entries})
    if(IS_DIRECTORY "${scratch}/${entry}" AND NOT IS_SYMLINK "${scratch}/${entry}")
      ziduriz_install_target_path("/${entry}" folder)
      if(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
        list(APPEND missing "${folder}")
      endif()
    endif()
  endforeach()
  file(REMOVE_RECURSE "${scratch}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The trial install that shows which folders the install makes failed:\n${output}")
  endif()
  # DESTDIR itself, and the folders above it, when the install makes them.
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    ziduriz_install_target_path("/" folder)
    while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
      list(APPEND missing "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endif()
  set(ZIDURIZ_INSTALL_MISSING_FOLDERS "${missing}" PARENT_SCOPE)
endfunction()

function(ziduriz_install_record_finish)
  ziduriz_install_recorded(recorded)
  if(NOT recorded)
    return()
  endif()
  ziduriz_install_record_file(record)
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  ziduriz_install_target_path("${prefix}" destination)

  set(files "")
  set(folders "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines)
    if("destination ${destination}" IN_LIST lines)
      foreach(line ${lines})
        if(line MATCHES "^(file|folder) (.*)$")
          set(path "${CMAKE_MATCH_2}")
          if(CMAKE_MATCH_1 STREQUAL "file" AND (EXISTS "${path}" OR IS_SYMLINK "${path}"))
            list(APPEND files "${path}")
          elseif(CMAKE_MATCH_1 STREQUAL "folder" AND IS_DIRECTORY "${path}")
            list(APPEND folders "${path}")
          endif()
        endif()
      endforeach()
    endif()
  endif()
  foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
    ziduriz_install_target_path("${file}" file)
    list(APPEND files "${file}")
  endforeach()
  foreach(folder ${ZIDURIZ_INSTALL_MISSING_FOLDERS})
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES folders)
  list(SORT files)
  list(SORT folders)

  set(text "# What `cmake --install` put into ${destination} and the folders it made for it;\n")
  string(APPEND text "# the uninstall target of ${ZIDURIZ_BUILD_DIR} takes them away.\n")
  string(APPEND text "destination ${destination}\n")
  foreach(folder ${folders})
    string(APPEND text "folder ${folder}\n")
  endforeach()
  foreach(file ${files})
    string(APPEND text "file ${file}\n")
  endforeach()
  # Written whole and then renamed, so that a record is never half there.
  file(WRITE "${record}.new" "${text}")
  file(RENAME "${record}.new" "${record}")
endfunction()
