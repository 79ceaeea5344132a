# Build rules shared by every folder, stated once.

option(ZRKV_TEST_PCH "Precompile GoogleTest and the standard headers for the larger test suites" ON)
set(ZRKV_TEST_PCH_MIN_SOURCES 8 CACHE STRING "Sources a test suite needs to get a precompiled header")

# zrkv_add_test_suite(<name> LABEL <component> SOURCES <files...> [LIBS <targets...>]
#                     [PROPERTIES <test properties...>])
#
# One GoogleTest executable per component; every test case becomes a CTest test carrying the
# component's label. Tests are listed when CTest runs, so a build never has to execute them.
function(zrkv_add_test_suite name)
  cmake_parse_arguments(A "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "zrkv_add_test_suite(${name}): LABEL is required")
  endif()
  if(ZRKV_FUZZ)
    return()  # the fuzzing tree builds only the fuzzers and what they link
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zrkv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest and the standard headers the test files read, parsed once per suite instead of
  # once per file. A suite of a few files would spend more on building the header than it saves,
  # and a compiler cache would miss on every file that reads one, so a tree with a launcher has none.
  list(LENGTH A_SOURCES count)
  if(ZRKV_TEST_PCH AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND count GREATER_EQUAL ZRKV_TEST_PCH_MIN_SOURCES)
    target_precompile_headers(${name} PRIVATE
      <gtest/gtest.h> <algorithm> <cstring> <filesystem> <fstream> <functional> <memory>
      <sstream> <string> <thread> <vector>)
  endif()
  if(ZRKV_OPTIMIZE)
    # The test files' own code is mostly assertions, cheap to run and dear to optimise.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(ZRKV_SANITIZE)
    # The files of a tests/ folder keep AddressSanitizer (a test reading past what the code under
    # test hands back is that code's fault) but not the undefined-behaviour checks, a third of
    # their compile time: the code they call, and any product source built into the suite,
    # keeps both.
    foreach(src ${A_SOURCES})
      if(src MATCHES "(^|/)tests/")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined)
      endif()
    endforeach()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${A_LABEL} TIMEOUT 300 ${A_PROPERTIES})
endfunction()
# Targets defined in dir and every folder below it.
function(_zrkv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _zrkv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

include(ZrkvModule)

# zrkv_program_libs(<bench_or_fuzz_name> <libs...>)
#
# Benchmarks (bench/bench_*.cpp) and fuzzers (fuzz/fuzz_*.cpp) are gathered by file name; the
# component whose code they exercise names the libraries they link here, from its own folder.
function(zrkv_program_libs name)
  set_property(GLOBAL APPEND PROPERTY ZRKV_PROGRAM_LIBS_${name} ${ARGN})
endfunction()

# zrkv_warnings_as_errors()
#
# -Werror on every target of the tree that compiles code (libraries, modules, programs, test
# suites, benchmarks). Call it after every folder has joined the build.
function(zrkv_warnings_as_errors)
  _zrkv_targets_below(${CMAKE_SOURCE_DIR} all_targets)
  foreach(t ${all_targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -Werror)
    endif()
  endforeach()
endfunction()
