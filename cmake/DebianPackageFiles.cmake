# Runs in CPack's DEB generator after the components are staged, one folder
# per component (CPACK_PRE_BUILD_SCRIPTS): each package keeps its documents in
# /usr/share/doc/<package> together with its copyright and changelog. The
# licence file itself is left out: the copyright holds it.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(usr ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  set(docs ${usr}/share/doc/${package})
  set(project_docs ${usr}/${CPACK_BRELLIN_DOCDIR})
  if(IS_DIRECTORY ${project_docs})
    file(REMOVE ${project_docs}/LICENSE)
    file(MAKE_DIRECTORY ${usr}/share/doc)
    file(RENAME ${project_docs} ${docs})
  endif()
  file(COPY ${CPACK_BRELLIN_DEBIAN_DIR}/copyright ${CPACK_BRELLIN_DEBIAN_DIR}/changelog.gz
       DESTINATION ${docs} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
