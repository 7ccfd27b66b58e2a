# Installation and packages: `cmake --install` puts the header, the library,
# the sub-drivers of the simulated bus and the serial adapter (next to the
# library, where the library looks for sub-drivers), the tool, a pkg-config
# file and a CMake package in place.
# On Windows CPack makes one zip with the DLLs, the import library, the .def
# file, the header and brellin.exe.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRELLIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brellin64)
set(BRELLIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  # DLLs live beside the programs; the import library and .def file in lib.
  set(BRELLIN_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/Brellin64.dll)
  set(BRELLIN_IMPORT_FILE ${CMAKE_INSTALL_LIBDIR}/Brellin64.lib)
  set(BRELLIN_SUBDRIVER_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(BRELLIN_LIBRARY_FILE ${CMAKE_INSTALL_LIBDIR}/libBrellin64.so)
  set(BRELLIN_IMPORT_FILE "")
  set(BRELLIN_SUBDRIVER_DIR ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS Brellin64
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/brellin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(subdriver vxsim vxser)
  if(TARGET ${subdriver})
    install(TARGETS ${subdriver}
      RUNTIME DESTINATION ${BRELLIN_SUBDRIVER_DIR}
      LIBRARY DESTINATION ${BRELLIN_SUBDRIVER_DIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/${subdriver} EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(TARGET brellin)
  if(NOT WIN32)
    file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(brellin PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_lib}")
  endif()
  install(TARGETS brellin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/api/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The package files find everything relative to where they are installed,
# so an installed tree can be moved or unpacked anywhere.
file(RELATIVE_PATH BRELLIN_CONFIG_TO_PREFIX /${BRELLIN_CMAKE_DIR} /)
file(RELATIVE_PATH BRELLIN_PKGCONFIG_TO_PREFIX /${BRELLIN_PKGCONFIG_DIR} /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/Brellin64Config.cmake.in
  ${CMAKE_BINARY_DIR}/package/Brellin64Config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/Brellin64ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/cmake/brellin64.pc.in ${CMAKE_BINARY_DIR}/package/brellin64.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/Brellin64Config.cmake ${CMAKE_BINARY_DIR}/package/Brellin64ConfigVersion.cmake
  DESTINATION ${BRELLIN_CMAKE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/package/brellin64.pc DESTINATION ${BRELLIN_PKGCONFIG_DIR})

# Packaging takes what the build made and builds nothing itself, so that
# making the zip while tests run never rebuilds their programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME Brellin64)
set(CPACK_PACKAGE_VENDOR "Brellin64 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One programming interface to the Moxen bus")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
