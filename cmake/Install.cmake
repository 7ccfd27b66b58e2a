# Installation: `cmake --install` puts everything in place by component:
#   runtime        the library (libBrellin64.so.4.3.0 and its SONAME link, or
#                  Brellin64.dll) with the sub-drivers beside it, where the
#                  library looks for them; the licence; the simulator's notes
#   dev            the header, the libBrellin64.so link (on Windows the import
#                  library and the .def file), a pkg-config file, a CMake
#                  package and the README
#   tool           the brellin tool, its manual pages and its documentation
#   runtime_debug, tool_debug   the debug files of the binaries above
# Installed binaries are stripped, their debug information kept apart
# (cmake/DebugFiles.cmake). The packages are made in cmake/Packaging.cmake.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/DebugFiles.cmake)

# The sub-drivers that ship with the library. A sub-driver added to the
# build goes into this list, and so into the runtime package and the zip.
set(BRELLIN_SUBDRIVERS vxsim vxser)

set(BRELLIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brellin64)
set(BRELLIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  # DLLs live beside the programs; the import library and .def file in lib.
  set(BRELLIN_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
  set(BRELLIN_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/Brellin64.dll)
  set(BRELLIN_IMPORT_FILE ${CMAKE_INSTALL_LIBDIR}/Brellin64.lib)
  # Windows users find the README and the licence at the top of the zip.
  set(BRELLIN_TOP_DOC_DIR .)
else()
  set(BRELLIN_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
  set(BRELLIN_LIBRARY_FILE ${CMAKE_INSTALL_LIBDIR}/libBrellin64.so)
  set(BRELLIN_IMPORT_FILE "")
  set(BRELLIN_TOP_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

# --- binaries -----------------------------------------------------------------

install(TARGETS Brellin64
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
brellin_split_debug(Brellin64 ${BRELLIN_LIBRARY_DIR} runtime runtime_debug)

set(BRELLIN_INSTALLED_SUBDRIVERS "")
foreach(driver IN LISTS BRELLIN_SUBDRIVERS)
  if(TARGET ${driver})
    install(TARGETS ${driver}
      RUNTIME DESTINATION ${BRELLIN_LIBRARY_DIR} COMPONENT runtime
      LIBRARY DESTINATION ${BRELLIN_LIBRARY_DIR} COMPONENT runtime
      # a sub-driver's import library is nobody's to link: installed only on request
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/${driver} COMPONENT driver_import EXCLUDE_FROM_ALL)
    brellin_split_debug(${driver} ${BRELLIN_LIBRARY_DIR} runtime runtime_debug)
    list(APPEND BRELLIN_INSTALLED_SUBDRIVERS ${driver})
  endif()
endforeach()

if(TARGET brellin)
  if(NOT WIN32)
    file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(brellin PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_lib}")
  endif()
  install(TARGETS brellin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  brellin_split_debug(brellin ${CMAKE_INSTALL_BINDIR} tool tool_debug)
endif()

# --- development files ------------------------------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/include/brellin.h ${PROJECT_SOURCE_DIR}/include/brellin_format.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/api/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

# The package files find everything relative to where they are installed,
# so an installed tree can be moved or unpacked anywhere.
file(RELATIVE_PATH BRELLIN_CONFIG_TO_PREFIX /${BRELLIN_CMAKE_DIR} /)
file(RELATIVE_PATH BRELLIN_PKGCONFIG_TO_PREFIX /${BRELLIN_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" BRELLIN_CONFIG_TO_PREFIX "${BRELLIN_CONFIG_TO_PREFIX}")
string(REGEX REPLACE "/$" "" BRELLIN_PKGCONFIG_TO_PREFIX "${BRELLIN_PKGCONFIG_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/Brellin64Config.cmake.in
  ${CMAKE_BINARY_DIR}/package/Brellin64Config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/Brellin64ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/cmake/brellin64.pc.in ${CMAKE_BINARY_DIR}/package/brellin64.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/Brellin64Config.cmake ${CMAKE_BINARY_DIR}/package/Brellin64ConfigVersion.cmake
  DESTINATION ${BRELLIN_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/package/brellin64.pc DESTINATION ${BRELLIN_PKGCONFIG_DIR} COMPONENT dev)

# --- documents ------------------------------------------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${BRELLIN_TOP_DOC_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${BRELLIN_TOP_DOC_DIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME simulated-bus.md COMPONENT runtime)
if(TARGET brellin)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/brellin-tool.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

  # Every manual page in docs/ goes under share/man/man1: compressed with
  # gzip -9n (no name or time stamp) on Linux, as written on Windows.
  file(GLOB BRELLIN_MANUAL_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
  set(BRELLIN_INSTALLED_PAGES "")
  foreach(page IN LISTS BRELLIN_MANUAL_PAGES)
    get_filename_component(name ${page} NAME)
    if(WIN32)
      list(APPEND BRELLIN_INSTALLED_PAGES ${page})
    else()
      set(copy ${CMAKE_BINARY_DIR}/man/${name})
      add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
        COMMAND gzip -9nf ${copy}
        DEPENDS ${page}
        VERBATIM)
      list(APPEND BRELLIN_INSTALLED_PAGES ${copy}.gz)
    endif()
  endforeach()
  if(BRELLIN_INSTALLED_PAGES)
    add_custom_target(brellin_manual_pages ALL DEPENDS ${BRELLIN_INSTALLED_PAGES})
    install(FILES ${BRELLIN_INSTALLED_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
