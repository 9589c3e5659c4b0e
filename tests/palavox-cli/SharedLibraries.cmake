# SPDX-License-Identifier: Apache-2.0
# Fails unless PROGRAM needs only the C library, its maths library and the dynamic loader; with
# -DSTATIC=ON, unless it needs no shared library and no loader at all.
execute_process(COMMAND readelf -d -l ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -d -l ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(STATIC AND (needed OR dynamic MATCHES "program interpreter"))
  message(FATAL_ERROR "${PROGRAM} is not statically linked: ${needed}")
endif()
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux-x86-64\\.so\\.2)$")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start")
  endif()
endforeach()
message(STATUS "${PROGRAM} needs: ${needed}")
