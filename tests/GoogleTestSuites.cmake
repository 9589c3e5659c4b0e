# SPDX-License-Identifier: Apache-2.0
# Registers a GoogleTest executable with ctest under one label:
#   palavox_gtest(<target> LABEL <unit|e2e|slow> [SLOW_SUITES <regex>] [TIMEOUT <seconds>]
#                 [DISCOVERY_TIMEOUT <seconds>] [TEST_PREFIX <prefix>])
# `unit` executables get one ctest test per test suite, "<target>:<Suite>", which runs
# --gtest_filter=<Suite>.*: a process per case would cost more than the cases themselves. A suite
# whose name holds "FullSize" runs a limit at its production size and is labelled `slow`, as are
# the suites SLOW_SUITES matches. A suite whose every case skips shows as skipped. Other labels
# keep one test per case, so that their longer cases spread over the cores and each has its own
# time-out.
#
# Run with -P, this file is the build step that lists an executable's suites into its ctest file.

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
    if(suite MATCHES "FullSize" OR (SLOW_SUITES AND suite MATCHES "${SLOW_SUITES}"))
      set(label slow)
      set(timeout TIMEOUT 300)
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
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;SLOW_SUITES;TIMEOUT;DISCOVERY_TIMEOUT;TEST_PREFIX" "")
  if(NOT arg_LABEL MATCHES "^(unit|e2e|slow)$")
    message(FATAL_ERROR "palavox_gtest(${target}): LABEL must be unit, e2e or slow")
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
  if(arg_TIMEOUT OR arg_TEST_PREFIX)
    message(FATAL_ERROR "palavox_gtest(${target}): TIMEOUT and TEST_PREFIX are for e2e and slow tests")
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_TARGET=${target} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
      -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D TEST_LABEL=${arg_LABEL} -D SLOW_SUITES=${arg_SLOW_SUITES}
      -D DISCOVERY_TIMEOUT=${arg_DISCOVERY_TIMEOUT} -D CTEST_FILE=${ctest_file} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  # Before the first build the executable has no list yet: ctest then reports it as not built.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n  include([==[${ctest_file}]==])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
