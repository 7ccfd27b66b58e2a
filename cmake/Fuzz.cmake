# BRELLIN_FUZZ: the build of the fuzz targets (fuzz/). Every library and
# program of the tree is compiled with the address and undefined-behaviour
# sanitizers and with libFuzzer's coverage, so that what the fuzzers find in
# the library or the simulated bus stops the run; the targets themselves are
# linked with libFuzzer's driver. Needs clang (scripts/fuzz.sh sets it).
#
# Without it, the targets are built with a small driver of their own that
# replays the inputs of the corpus (fuzz/replay_main.cpp), and the suite runs
# each corpus as a test.
option(BRELLIN_FUZZ "Build the fuzz targets with libFuzzer and the sanitizers (clang)" OFF)

if(BRELLIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BRELLIN_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++")
  endif()
  set(BRELLIN_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link ${BRELLIN_FUZZ_SANITIZERS})
  add_link_options(${BRELLIN_FUZZ_SANITIZERS})
endif()

# libFuzzer's coverage is for the library only: the targets' own code (the
# model, the bookkeeping) keeps the sanitizers, but its coverage would only
# spend the fuzzer's time and attention.
function(brellin_fuzz_uncovered)
  if(BRELLIN_FUZZ)
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
      endif()
    endforeach()
  endif()
endfunction()

# The simulated bus plays the wire for every slot and is most of a run's
# time; it is the test's instrument, not what is under test, and runs without
# instrumentation.
function(brellin_fuzz_plain)
  if(BRELLIN_FUZZ)
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all -fno-sanitize=fuzzer-no-link)
      endif()
    endforeach()
  endif()
endfunction()

# clang links the sanitizers' run time into the executable, where the shared
# libraries of the tree find it when they are loaded: their link must let
# those symbols stay undefined (a later -z undefs overrides --no-undefined).
function(brellin_fuzz_shared_libraries)
  if(BRELLIN_FUZZ AND NOT WIN32)
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -Wl,-z,undefs)
      endif()
    endforeach()
  endif()
endfunction()
