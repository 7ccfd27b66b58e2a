# GoogleTest is built from the Debian source tree for both builds, so the
# native and the Windows suites use the same framework version.
set(BRELLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${BRELLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# brellin_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [ENV "K=V" ...] [SETTINGS])
# One executable, one ctest entry: under Wine each executable is one process.
# SETTINGS marks a test that writes settings. On Windows these are the
# registry of the Wine prefix, which every test reads when the library
# attaches (the debug level, the default port): such tests run in a Wine
# prefix of their own and never at the same time as each other.
function(brellin_add_test name)
  cmake_parse_arguments(T "SETTINGS" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  # Test sub-drivers and the library are found next to the test, as on Windows.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN")
  target_compile_definitions(${name} PRIVATE "BRELLIN_TEST_BIN_DIR=\"$<TARGET_FILE_DIR:${name}>\"")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set(scratch ${CMAKE_BINARY_DIR}/test-scratch/${name})
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    TIMEOUT 600
    ENVIRONMENT "BRELLIN_TEST_SCRATCH=${scratch};BRELLIN_USER_SETTINGS=${scratch}/user;BRELLIN_MACHINE_SETTINGS=${scratch}/machine;MXSIM_BUS_DIR=${scratch}/bus;${T_ENV}")
  if(T_SETTINGS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK brellin_settings)
    if(WIN32)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-settings")
    endif()
  endif()
endfunction()
