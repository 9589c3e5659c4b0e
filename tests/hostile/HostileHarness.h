// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support for hostile peers and input: a child process whose end is collected with its exit
// status, signal and peak memory. Every wait is bounded. The peers themselves are the shared
// scripted HTTP peer's (support/ScriptedHTTPPeer.h).

#include "support/ProcessHarness.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hostile {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The most a child may hold resident: well above what the program needs (sanitizer builds
// included), far below what a reader that keeps everything a hostile peer sends would take.
inline constexpr long memoryBoundKiB = 200 * 1024;

struct Ending {
    bool timedOut = false;  // killed by the test after the time-out
    int exitCode = -1;      // -1 when ended by a signal
    int signal = 0;         // the ending signal, 0 when it exited
    long maxRSSKiB = 0;     // peak resident memory of the child, sampled every few milliseconds
    std::string standardOutput;
    std::string standardError;
};

// A program started with its standard streams on pipes; killed and reaped on destruction if it
// is still running.
class Child {
  public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int signal) const;
    // Closes the test's end of the child's standard output: the child's writes then fail (EPIPE).
    void closeStandardOutput();

    // Writes `input` to standard input as fast as the child takes it, then closes it; collects
    // both outputs until the child ends, or kills it once `timeout` has passed.
    Ending finish(std::string_view input, std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
};

}  // namespace hostile
