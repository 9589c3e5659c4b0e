# SPDX-License-Identifier: Apache-2.0
# Fails unless PROGRAM is a position-independent executable (ELF type DYN), which the kernel loads
# at a random address: cmake -DPROGRAM=<program> -P PositionIndependent.cmake
execute_process(COMMAND readelf -h ${PROGRAM} OUTPUT_VARIABLE header RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -h ${PROGRAM} failed")
endif()
if(NOT header MATCHES "Type:[ \t]+([A-Z]+)")
  message(FATAL_ERROR "readelf -h ${PROGRAM} printed no type:\n${header}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "DYN")
  message(FATAL_ERROR "${PROGRAM} is not position-independent: ELF type ${CMAKE_MATCH_1}")
endif()
message(STATUS "${PROGRAM}: ELF type DYN")
