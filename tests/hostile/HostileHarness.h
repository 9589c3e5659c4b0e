// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support for hostile peers: a child process whose end is collected with its exit status,
// signal and peak memory, and a scripted peer on a private Unix-domain socket that handles each
// accepted connection with a test's script. Every wait is bounded.

#include "support/ProcessHarness.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hostile {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// One accepted connection, as a script sees it. Every operation gives up when the peer stops.
class Connection {
  public:
    Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // Reads the request head, up to its empty line. False when the client closed first.
    bool readRequestHead();
    // Reads the request head and then the body its Content-Length announces, so that closing
    // afterwards never cuts the client off while it is still writing. False when it closed first.
    bool readRequest();
    // The first line of the request head read ("GET /api/v1/status HTTP/1.1"), without its line end.
    std::string requestLine() const { return received_.substr(0, received_.find("\r\n")); }
    // Writes all of `bytes`. False when the client has gone (or the peer is stopping).
    bool send(std::string_view bytes);
    // Waits until the client closes its end, or the peer stops.
    void waitForClientToClose();

  private:
    bool waitFor(short events);
    // Receives what is there into received_; false when the client closed or the time is up.
    bool receiveBefore(Clock::time_point deadline);
    int fd_;
    const std::atomic<bool>& stopping_;
    std::string received_;
};

// A peer listening in a private folder; runs `script(connection, index)` for each accepted
// connection in turn (index 0 first) on its own thread, and closes the connection afterwards.
class ScriptedPeer {
  public:
    using Script = std::function<void(Connection&, int index)>;

    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string socketPath() const { return socketPath_.string(); }
    // Waits until `count` connections have been accepted; false after `timeout`.
    bool waitForAccepted(int count, std::chrono::milliseconds timeout);

  private:
    void run();

    testsupport::TempFolder folder_;
    std::filesystem::path socketPath_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable acceptedChanged_;
    int accepted_ = 0;
    std::thread thread_;
};

// An HTTP/1.1 reply with a Content-Length header and `body`.
std::string httpReply(int status, std::string_view body);

}  // namespace hostile
