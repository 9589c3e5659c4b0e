// SPDX-License-Identifier: Apache-2.0
#pragma once
// Running a piece of a test in a child process whose chosen system calls fail, through a seccomp
// filter: the failures of the system that tests cannot bring about otherwise (x86-64 only).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standintest {

// One system call made to fail with `error`: always, or only when one of its arguments has a value.
struct FailingCall {
    long number;
    int error;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> argumentIs;  // index and value (its low 32 bits)
};

// Makes `calls` fail in this process from now on, for good: only for a child process. The reason
// when the filter cannot be installed.
std::optional<std::string> failFromNowOn(const std::vector<FailingCall>& calls);

// Runs `body` in a child process and returns what it returned; the child then ends normally, so
// that coverage data is written.
std::string inChild(const std::function<std::string()>& body);

// Runs `body` in a child process whose `calls` fail, and returns what it returned; the child then
// ends normally (coverage data is written). A filter that cannot be installed is said instead.
std::string inChildWithFailing(const std::vector<FailingCall>& calls, const std::function<std::string()>& body);

}  // namespace standintest
