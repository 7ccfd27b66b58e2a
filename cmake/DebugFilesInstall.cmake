# The install-time half of cmake/DebugFiles.cmake: runs inside
# `cmake --install` and CPack, after a binary has been copied in place.

function(brellin_run_objcopy)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

# Strips an installed binary and links it to its debug file (when there is
# one), which must be made from the binary as built now. An old link goes
# first, so installing twice gives the same file.
function(brellin_strip_installed file objcopy strip_flags built debug_file)
  brellin_run_objcopy(${objcopy} ${strip_flags} --remove-section=.gnu_debuglink ${file})
  if(debug_file)
    file(TIMESTAMP ${built} built_time "%s")
    file(TIMESTAMP ${debug_file} debug_time "%s")
    if(NOT debug_time OR built_time GREATER debug_time)
      message(FATAL_ERROR "${debug_file} is missing or older than ${built}: build everything before installing")
    endif()
    brellin_run_objcopy(${objcopy} --add-gnu-debuglink=${debug_file} ${file})
  endif()
endfunction()

# Installs a debug file under lib/debug/.build-id by the build id it carries,
# else in FALLBACK_DIR under its own name.
function(brellin_install_debug_file debug_file readelf fallback_dir)
  get_filename_component(name ${debug_file} NAME)
  set(dir ${fallback_dir})
  if(readelf)
    execute_process(COMMAND ${readelf} -n ${debug_file} OUTPUT_VARIABLE notes ERROR_QUIET RESULT_VARIABLE result)
    if(result EQUAL 0 AND notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      set(dir lib/debug/.build-id/${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2}.debug)
    endif()
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${dir}" TYPE FILE RENAME ${name} FILES ${debug_file})
endfunction()
