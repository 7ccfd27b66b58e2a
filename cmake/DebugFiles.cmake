# Installed binaries are stripped; their debug information is kept apart.
#
# The build makes <build>/debug/<file>.debug from every binary that is
# installed (objcopy --only-keep-debug). Installing strips the binary and
# gives it a GNU debug link to that file; the debug file belongs to a debug
# component of its own and goes where a debugger looks for it:
#   ELF  lib/debug/.build-id/xx/yyyy.debug (xxyyyy = the binary's build id:
#        /usr/lib/debug/.build-id/... in the Debian packages; for another
#        prefix tell gdb `set debug-file-directory PREFIX/lib/debug`)
#   PE   beside the binary (bin/<file>.debug), where gdb finds it by the link
# A Debug build installs its binaries as built; a build type without debug
# information (Release) installs them stripped, without debug files.
string(TOUPPER "${CMAKE_BUILD_TYPE}" brellin_config)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(BRELLIN_STRIP_INSTALL OFF)
else()
  set(BRELLIN_STRIP_INSTALL ON)
endif()
if(BRELLIN_STRIP_INSTALL AND " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${brellin_config}} " MATCHES " -g")
  set(BRELLIN_DEBUG_FILES ON)
else()
  set(BRELLIN_DEBUG_FILES OFF)
endif()
set(BRELLIN_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

# brellin_split_debug(TARGET DESTINATION COMPONENT DEBUG_COMPONENT)
# For a target installed to DESTINATION in COMPONENT: strip it when installed
# and install its debug file in DEBUG_COMPONENT.
function(brellin_split_debug target destination component debug_component)
  if(NOT BRELLIN_STRIP_INSTALL)
    return()
  endif()
  # An ELF shared object keeps the symbols relocations need; programs and
  # Windows DLLs (whose exports are a table of their own) need none.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" OR WIN32)
    set(strip_flags --strip-all)
  else()
    set(strip_flags --strip-unneeded)
  endif()
  if(WIN32)
    set(readelf "")
    set(fallback_dir ${destination})
  else()
    list(APPEND strip_flags --remove-section=.comment)
    target_link_options(${target} PRIVATE -Wl,--build-id)
    set(readelf ${CMAKE_READELF})
    set(fallback_dir ${destination}/.debug)  # gdb's other place for a linked debug file
  endif()

  set(debug_file "")
  if(BRELLIN_DEBUG_FILES)
    # Named after the binary's file; a stamp named after the target tells
    # the build when it is made.
    set(debug_file ${BRELLIN_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
    set(stamp ${BRELLIN_DEBUG_DIR}/${target}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${BRELLIN_DEBUG_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${target}
      COMMENT "Debug information of ${target}"
      VERBATIM)
    add_custom_target(${target}_debug_file ALL DEPENDS ${stamp})
  endif()

  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DebugFilesInstall.cmake)
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "include(\"${script}\")
brellin_strip_installed(\"${installed}\" \"${CMAKE_OBJCOPY}\" \"${strip_flags}\" \"$<TARGET_FILE:${target}>\" \"${debug_file}\")"
    COMPONENT ${component})
  if(BRELLIN_DEBUG_FILES)
    install(CODE "include(\"${script}\")
brellin_install_debug_file(\"${debug_file}\" \"${readelf}\" \"${fallback_dir}\")"
      COMPONENT ${debug_component})
  endif()
endfunction()
