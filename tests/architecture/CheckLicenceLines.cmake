# SPDX-License-Identifier: Apache-2.0
# Checks that every source, header, script and CMake file of the project names its licence in an
# SPDX line near its top. Run as
#   cmake -DSOURCE_ROOT=<project folder> -P CheckLicenceLines.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "CheckLicenceLines.cmake needs -DSOURCE_ROOT=<folder>")
endif()

set(patterns *.cpp *.h *.c *.inc *.def *.mjs *.sh *.cmake *.in CMakeLists.txt)
set(globs)
foreach(folder IN ITEMS Sources helper widget plugin-api tests bench fuzz scripts cmake)
  foreach(pattern IN LISTS patterns)
    list(APPEND globs ${SOURCE_ROOT}/${folder}/${pattern})
  endforeach()
endforeach()
file(GLOB_RECURSE files ${globs})
list(APPEND files ${SOURCE_ROOT}/CMakeLists.txt ${SOURCE_ROOT}/.ci/run)
# Seed inputs of the fuzzers are data, not source.
list(FILTER files EXCLUDE REGEX "/fuzz/corpus/|/node_modules/")

set(missing)
foreach(file IN LISTS files)
  file(STRINGS ${file} head LIMIT_COUNT 3)
  if(NOT head MATCHES "SPDX-License-Identifier: Apache-2\\.0")
    file(RELATIVE_PATH shown ${SOURCE_ROOT} ${file})
    list(APPEND missing ${shown})
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "No \"SPDX-License-Identifier: Apache-2.0\" line in the first three lines of:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "All ${count} files name their licence")
