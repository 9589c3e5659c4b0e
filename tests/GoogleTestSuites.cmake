# SPDX-License-Identifier: Apache-2.0
# Registers a GoogleTest executable with ctest under one label:
#   palavox_gtest(<target> LABEL <unit|e2e|slow> [SLOW_SUITES <regex>] [TIMEOUT <seconds>]
#                 [DISCOVERY_TIMEOUT <seconds>] [TEST_PREFIX <prefix>] [MAIN_OF_ITS_OWN])
# The executable gets the test main (tests/support/TestMain.cpp), which gives it and every program
# it runs a private home; so it must not link GTest::gtest_main or GTest::gmock_main.
# MAIN_OF_ITS_OWN: the executable calls testsupport::runTests from a main of its own.
# `unit` executables get one ctest test per test suite, "<target>:<Suite>", which runs
# --gtest_filter=<Suite>.*: a process per case would cost more than the cases themselves. A suite
# whose name holds "FullSize" runs a limit at its production size and is labelled `slow`, as are
# the suites SLOW_SUITES matches. A suite whose every case skips shows as skipped. Other labels
# keep one test per case, so that their longer cases spread over the cores and each has its own
# time-out. TIMEOUT applies to each ctest test of the executable (a slow suite of a unit
# executable gets 300 s, or TIMEOUT when that is longer).
#
# Run with -P, this file is the build step that lists an executable's suites into its ctest file;
# the step runs again whenever the executable or this file changes.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
    WORKING_DIRECTORY ${TEST_WORKING_DIR} TIMEOUT ${DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE ${CTEST_FILE})
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  # Suite lines start in the first column and end with "." (a typed suite's comment may follow);
  # case lines are indented.
  string(REGEX MATCHALL "\n[^ \n]+\\.[ \n]" suite_lines "\n${listing}\n")
  # All cases skipped and nothing else reported after them: gtest's summary ends with its list of
  # skipped cases (and a count of disabled ones).
  string(CONCAT all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n"
    "(\\[  SKIPPED \\] [^\n]*\n)+(\n  YOU HAVE [0-9]+ DISABLED TESTS?\n\n)?$")
  set(script "")
  foreach(line IN LISTS suite_lines)
    string(REGEX REPLACE "^\n(.*)\\.[ \n]$" "\\1" suite "${line}")
    set(name "${TEST_TARGET}:${suite}")
    set(label ${TEST_LABEL})
    set(timeout "")
    if(TEST_TIMEOUT)
      set(timeout TIMEOUT ${TEST_TIMEOUT})
    endif()
    if(suite MATCHES "FullSize" OR (SLOW_SUITES AND suite MATCHES "${SLOW_SUITES}"))
      set(label slow)
      if(NOT TEST_TIMEOUT OR TEST_TIMEOUT LESS 300)
        set(timeout TIMEOUT 300)
      endif()
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS ${label} ${timeout} SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n")
  endforeach()
  file(WRITE ${CTEST_FILE} "${script}")
  return()
endif()

function(palavox_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MAIN_OF_ITS_OWN" "LABEL;SLOW_SUITES;TIMEOUT;DISCOVERY_TIMEOUT;TEST_PREFIX" "")
  if(NOT arg_LABEL MATCHES "^(unit|e2e|slow)$")
    message(FATAL_ERROR "palavox_gtest(${target}): LABEL must be unit, e2e or slow")
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links MATCHES "GTest::(gtest|gmock)_main")
    message(FATAL_ERROR "palavox_gtest(${target}): link GTest::gtest or GTest::gmock, not a main of theirs: "
      "the tests' own main gives the executable a private home")
  endif()
  if(NOT arg_MAIN_OF_ITS_OWN)
    target_link_libraries(${target} PRIVATE PalavoxTestMain)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(arg_SLOW_SUITES AND NOT arg_LABEL STREQUAL "unit")
    message(FATAL_ERROR "palavox_gtest(${target}): SLOW_SUITES is for unit tests")
  endif()
  if(NOT arg_LABEL STREQUAL "unit")
    set(properties LABELS ${arg_LABEL})
    if(arg_TIMEOUT)
      list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT}
      PROPERTIES ${properties})
    return()
  endif()
  if(arg_TEST_PREFIX)
    message(FATAL_ERROR "palavox_gtest(${target}): TEST_PREFIX is for e2e and slow tests")
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  # A step of its own rather than one after the link: a changed rule here (or changed arguments)
  # lists the suites of an executable that is already built again.
  add_custom_command(OUTPUT ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_TARGET=${target} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
      -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D TEST_LABEL=${arg_LABEL} -D SLOW_SUITES=${arg_SLOW_SUITES}
      -D TEST_TIMEOUT=${arg_TIMEOUT} -D DISCOVERY_TIMEOUT=${arg_DISCOVERY_TIMEOUT} -D CTEST_FILE=${ctest_file}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  add_custom_target(${target}_suites ALL DEPENDS ${ctest_file})
  # Before the first build the executable has no list yet: ctest then reports it as not built.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n  include([==[${ctest_file}]==])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
