# SPDX-License-Identifier: Apache-2.0
# Writes a C++ source that holds the bytes of a file, so that the program needs no data files
# at run time.
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DFUNCTION=<namespace::function> -P EmbedFixture.cmake
# The function returns the bytes as a std::string_view.
file(READ "${INPUT}" content HEX)
# Lines of 16 bytes keep the generated file readable.
string(REPEAT "[0-9a-f]" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n    " content "${content}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX MATCH "^(.*)::([^:]+)$" ignored "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(function "${CMAKE_MATCH_2}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} at build time; edit that file instead.
#include <string_view>

namespace ${namespace} {

namespace {
// One byte more than the file: a trailing NUL keeps the array non-empty.
const char embedded[] = {
    ${bytes}'\\0'};
}  // namespace

std::string_view ${function}() { return std::string_view(embedded, sizeof embedded - 1); }

}  // namespace ${namespace}
")
# Leaves an unchanged source untouched, so nothing is recompiled for nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
