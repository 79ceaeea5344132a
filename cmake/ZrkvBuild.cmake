# Build rules shared by every folder, stated once.

# zrkv_add_test_suite(<name> LABEL <component> SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable per component; every test case becomes a CTest test carrying the
# component's label. Tests are listed when CTest runs, so a build never has to execute them.
function(zrkv_add_test_suite name)
  cmake_parse_arguments(A "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "zrkv_add_test_suite(${name}): LABEL is required")
  endif()
  if(ZRKV_FUZZ)
    return()  # the fuzzing tree builds only the fuzzers and what they link
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zrkv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${A_LABEL} TIMEOUT 300)
endfunction()
