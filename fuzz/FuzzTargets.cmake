# The fuzz targets and what each links, shared by the fuzz build (fuzz/CMakeLists.txt) and the
# corpus replay test of the normal build (tests/hostile), which runs every input under
# fuzz/corpus through the same entry points without libFuzzer.
include_guard(GLOBAL)
set(PALAVOX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(palavox_cli_dir ${CMAKE_CURRENT_LIST_DIR}/../Sources/palavox-cli ABSOLUTE)
set(PALAVOX_FUZZ_TARGETS HTTPReplyFuzzer WireRecordFuzzer MCPLineFuzzer ArgumentParserFuzzer)

# The palavox command tree without its program entry: the command group declarations of the
# command line, with main renamed so a target can build the tree itself.
file(GLOB palavox_cli_sources CONFIGURE_DEPENDS ${palavox_cli_dir}/*.cpp)
add_library(PalavoxCommandTree STATIC ${palavox_cli_sources})
set_source_files_properties(${palavox_cli_dir}/Palavox.cpp PROPERTIES COMPILE_DEFINITIONS main=palavoxProgramMain)
target_include_directories(PalavoxCommandTree PUBLIC ${palavox_cli_dir})
target_link_libraries(PalavoxCommandTree PUBLIC PalavoxAPIClient ArgumentParser)

foreach(target IN LISTS PALAVOX_FUZZ_TARGETS)
  add_library(${target}Dependencies INTERFACE)
  target_include_directories(${target}Dependencies INTERFACE ${PALAVOX_FUZZ_DIR})
endforeach()
target_link_libraries(HTTPReplyFuzzerDependencies INTERFACE PalavoxAPIClient ICU::uc)
target_link_libraries(WireRecordFuzzerDependencies INTERFACE PalavoxAPIClient)
target_link_libraries(MCPLineFuzzerDependencies INTERFACE PalavoxAPIClient)
target_link_libraries(ArgumentParserFuzzerDependencies INTERFACE PalavoxCommandTree)
