# SPDX-License-Identifier: Apache-2.0
# The fuzz targets and what each links, shared by the fuzz build (fuzz/CMakeLists.txt) and the
# corpus replay test of the normal build (tests/hostile), which runs every input under
# fuzz/corpus through the same entry points without libFuzzer.
include_guard(GLOBAL)
set(PALAVOX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PALAVOX_FUZZ_TARGETS HTTPReplyFuzzer WireRecordFuzzer MCPLineFuzzer ArgumentParserFuzzer)

foreach(target IN LISTS PALAVOX_FUZZ_TARGETS)
  add_library(${target}Dependencies INTERFACE)
  target_include_directories(${target}Dependencies INTERFACE ${PALAVOX_FUZZ_DIR})
endforeach()
target_link_libraries(HTTPReplyFuzzerDependencies INTERFACE PalavoxTransport ICU::uc)
target_link_libraries(WireRecordFuzzerDependencies INTERFACE PalavoxAPI)
target_link_libraries(MCPLineFuzzerDependencies INTERFACE PalavoxMCP PalavoxVersion JSONGuard)
# The scripted client of the tests answers for the application.
target_include_directories(MCPLineFuzzerDependencies INTERFACE ${PALAVOX_FUZZ_DIR}/../tests)
target_link_libraries(ArgumentParserFuzzerDependencies INTERFACE PalavoxCommandTree)
