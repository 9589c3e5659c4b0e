// SPDX-License-Identifier: Apache-2.0
#pragma once
// The exception a piece of test code throws, for comparing it whole.

#include <stdexcept>

namespace testsupport {

template <typename Thrown, typename Body>
Thrown thrownBy(Body&& body) {
    try {
        body();
    } catch (const Thrown& error) {
        return error;
    }
    throw std::logic_error("expected an exception that was not thrown");
}

}  // namespace testsupport
