// SPDX-License-Identifier: Apache-2.0
#pragma once
// A wait on progress: the condition is looked at again and again until it holds. The bound is for
// something that hangs, not a patience: a slow machine still gets there within it.

#include <chrono>
#include <thread>

namespace testsupport {

// Whether `holds()` came true within `bound`.
template <typename Condition>
bool waitUntil(Condition holds, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
