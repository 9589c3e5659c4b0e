// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the fuzz targets share: reporting a broken rule so that libFuzzer (or the corpus replay)
// stops there and keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

[[noreturn]] inline void fail(const std::string& message) {
    std::fprintf(stderr, "\n*** rule broken: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool condition, const std::string& message) {
    if (!condition) fail(message);
}

}  // namespace fuzzsupport
