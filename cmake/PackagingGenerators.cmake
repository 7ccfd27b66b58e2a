# Read by CPack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # One package per component; each package's description starts with its
  # own summary line.
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_BRELLIN_PACKAGE_FILES_SCRIPT})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # dpkg-shlibdeps runs in each component's staging folder: the tool's finds
  # the library in the runtime's. That the tool's package needs the runtime
  # package (of the same version) is the component dependency.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_BRELLIN_LIBDIR})
else()
  # Archives: one per component group (the files, the debug files), both
  # with the same top folder, so that the debug files unpack beside the
  # binaries.
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
