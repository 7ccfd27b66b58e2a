# Packages, made by CPack from the install components (cmake/Install.cmake):
#   Linux    Debian packages (cpack -G DEB): libbrellin64-4 (runtime),
#            libbrellin64-dev (dev), brellin (tool), and libbrellin64-4-dbgsym
#            and brellin-dbgsym (the debug files); tarballs (cpack -G TGZ)
#   Windows  Brellin64-4.03-win64.zip (runtime, dev and tool) and
#            Brellin64-4.03-win64-debug.zip (the .debug files; it unpacks
#            into the same folder, beside the binaries)
# Packaging takes what the build made and builds nothing itself, so that
# making packages while tests run never rebuilds their programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(BRELLIN_PACKAGE_CONTACT "Brellin64 developers <brellin64@example.org>" CACHE STRING
    "Maintainer named in the packages: Name <address>")

set(CPACK_PACKAGE_NAME Brellin64)
set(CPACK_PACKAGE_VENDOR "the Brellin64 developers")
set(CPACK_PACKAGE_CONTACT "${BRELLIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One programming interface to the Moxen bus")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingGenerators.cmake)

set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET brellin)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(BRELLIN_DEBUG_FILES)
  list(APPEND CPACK_COMPONENTS_ALL runtime_debug)
  if(TARGET brellin)
    list(APPEND CPACK_COMPONENTS_ALL tool_debug)
  endif()
endif()

# --- archives: one with the files, one with the debug files --------------------------
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_MAIN_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)

# --- Debian packages: one per component ---------------------------------------------------
set(BRELLIN_DEB_LIBRARY libbrellin64-${PROJECT_VERSION_MAJOR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE brellin64)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_BRELLIN_LIBDIR ${CMAKE_INSTALL_LIBDIR})  # for cmake/PackagingGenerators.cmake
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # each package needs the same version of those it builds on
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${BRELLIN_DEB_LIBRARY})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file tells dpkg-shlibdeps of other packages which package
# version a program linked against libBrellin64.so.4 needs; the trigger runs
# ldconfig for the new SONAME link.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
    ${CMAKE_BINARY_DIR}/package/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library for the Moxen bus, with its simulated bus
Brellin64 gives programs one C interface to the Moxen bus: a single-wire
serial bus on which a master adapter reaches addressable devices
(serial-number tags, memory devices, switches, sensors). It searches and
selects devices, reads and writes their memory, keeps a small file system
in device memory and collects writes to one-time-programmable devices into
program jobs.

This package holds the shared library and its sub-drivers, among them the
simulated bus (port type 1), whose devices live in plain-text bus files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbrellin64-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "library for the Moxen bus - development files
Brellin64 gives programs one C interface to the Moxen bus: a single-wire
serial bus on which a master adapter reaches addressable devices.

This package holds what programs that use the library are built with: the
header brellin.h, the link to the shared library, a pkg-config file
(brellin64) and a CMake package (find_package(Brellin64)).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME brellin)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool for the devices and file systems of a Moxen bus
brellin reaches the devices on a Moxen bus port and the file system kept in
their memory from the command line: it lists devices, formats device memory,
and lists, reads, writes and removes files and directories. On
one-time-programmable devices every change goes through a program job.")
# The mount verb mounts device file systems through FUSE, which needs fuse3's
# fusermount3 beside the library it links (the latter found by dpkg-shlibdeps).
if(TARGET brellin)
  get_target_property(brellin_tool_libraries brellin LINK_LIBRARIES)
  if("${brellin_tool_libraries}" MATCHES "[Ff][Uu][Ss][Ee]3")  # PkgConfig::FUSE3 (tools/CMakeLists.txt)
    set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS fuse3)
  endif()
endif()

set(CPACK_DEBIAN_RUNTIME_DEBUG_PACKAGE_NAME ${BRELLIN_DEB_LIBRARY}-dbgsym)
set(CPACK_DEBIAN_TOOL_DEBUG_PACKAGE_NAME brellin-dbgsym)
foreach(package IN ITEMS RUNTIME TOOL)
  set(CPACK_DEBIAN_${package}_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${package}_DEBUG_PACKAGE_SHLIBDEPS OFF)  # debug files are not programs
  set(CPACK_DEBIAN_${package}_DEBUG_DESCRIPTION
      "debug symbols for ${CPACK_DEBIAN_${package}_PACKAGE_NAME}
The detached debug information of the binaries in
${CPACK_DEBIAN_${package}_PACKAGE_NAME}, under /usr/lib/debug/.build-id, where
debuggers find it by the binaries' build ids.")
endforeach()

# What Debian wants in /usr/share/doc/<package> of every package: the
# copyright (the licence in Debian's machine-readable form) and a changelog.
# cmake/DebianPackageFiles.cmake puts them there while CPack packs.
if(NOT WIN32)
  set(debian_dir ${CMAKE_BINARY_DIR}/package/debian)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
  set(BRELLIN_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission" terms_start)
  string(SUBSTRING "${licence}" ${terms_start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")  # an empty line is " ." in Debian's fields
  string(REPLACE "\n" "\n " terms "${terms}")
  set(BRELLIN_LICENSE_TEXT " ${terms}")
  string(TIMESTAMP BRELLIN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${debian_dir}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
  file(WRITE ${debian_dir}/shlibs
       "libBrellin64 ${PROJECT_VERSION_MAJOR} ${BRELLIN_DEB_LIBRARY} (>= ${PROJECT_VERSION})\n")
  execute_process(COMMAND gzip -9n -c ${debian_dir}/changelog OUTPUT_FILE ${debian_dir}/changelog.gz)
  set(CPACK_BRELLIN_DEBIAN_DIR ${debian_dir})
  set(CPACK_BRELLIN_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_BRELLIN_PACKAGE_FILES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DebianPackageFiles.cmake)
endif()

# What the package tests need to know of this build.
file(WRITE ${CMAKE_BINARY_DIR}/package/build.env
     "version=${PROJECT_VERSION}\nlibdir=${CMAKE_INSTALL_LIBDIR}\ndebug_files=${BRELLIN_DEBUG_FILES}\n")

include(CPack)
cpack_add_component_group(main)
cpack_add_component_group(debug)
cpack_add_component(runtime GROUP main)
cpack_add_component(dev GROUP main DEPENDS runtime)
cpack_add_component(tool GROUP main DEPENDS runtime)
cpack_add_component(runtime_debug GROUP debug DEPENDS runtime)
cpack_add_component(tool_debug GROUP debug DEPENDS tool)
