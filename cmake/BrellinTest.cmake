# GoogleTest is built from the Debian source tree for both builds, so the
# native and the Windows suites use the same framework version.
set(BRELLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${BRELLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# brellin_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [ENV "K=V" ...] [SETTINGS] [SHARDS n])
# One executable, one ctest entry: under Wine each executable is one process.
# SETTINGS marks a test that writes settings. On Windows these are the
# registry of the Wine prefix, which every test reads when the library
# attaches (the debug level, the default port): such tests run in a Wine
# prefix of their own and never at the same time as each other.
# SHARDS n runs a long executable as n ctest entries NAME_1 ... NAME_n, each
# with its share of the tests (GoogleTest's sharding) and a scratch folder,
# bus files and settings of its own, so that it takes several cores. Not
# under Wine: there the settings tests set the pace, and every further
# process started at once is one more chance for a start to fail.
function(brellin_add_test name)
  cmake_parse_arguments(T "SETTINGS" "SHARDS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  # Test sub-drivers and the library are found next to the test, as on Windows.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN")
  target_compile_definitions(${name} PRIVATE "BRELLIN_TEST_BIN_DIR=\"$<TARGET_FILE_DIR:${name}>\"")
  if(NOT T_SHARDS OR T_SHARDS LESS 2 OR WIN32)
    brellin_register_test(${name} ${name} "${T_ENV}" "${T_SETTINGS}")
    return()
  endif()
  foreach(shard RANGE 1 ${T_SHARDS})
    math(EXPR index "${shard} - 1")
    brellin_register_test(${name}_${shard} ${name}
                          "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index};${T_ENV}" "${T_SETTINGS}")
  endforeach()
endfunction()

# One ctest entry of a test executable, with its scratch folder.
function(brellin_register_test entry executable env settings)
  add_test(NAME ${entry} COMMAND ${executable} --gtest_color=no)
  set(scratch ${CMAKE_BINARY_DIR}/test-scratch/${entry})
  set_tests_properties(${entry} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    TIMEOUT 600
    ENVIRONMENT "BRELLIN_TEST_SCRATCH=${scratch};BRELLIN_USER_SETTINGS=${scratch}/user;BRELLIN_MACHINE_SETTINGS=${scratch}/machine;MXSIM_BUS_DIR=${scratch}/bus;${env}")
  if(settings)
    set_tests_properties(${entry} PROPERTIES RESOURCE_LOCK brellin_settings)
    if(WIN32)
      set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-settings")
    endif()
  endif()
endfunction()
