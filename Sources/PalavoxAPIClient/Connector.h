// SPDX-License-Identifier: Apache-2.0
#pragma once
// Finding the desktop application: socket location, API version check, and
// starting the application and waiting for it when it does not answer.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/ContinuousClock.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PosixIO/PosixIO.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace PalavoxAPI {

// Bundle identifier of the desktop application; what the launcher is given.
inline constexpr std::string_view appBundleIdentifier = "ltd.orvane.Lumenquill";
// The Developer API version this client speaks.
inline constexpr std::string_view supportedAPIVersion = "v1";

// The variables of the running process (the first definition wins when a name repeats).
Environment processEnvironment();

// A verified client together with the status read while connecting.
struct Connection {
    APIClient client{UnixHTTPClient{}};  // default-constructible, as coroutine results must be
    Status status;
};

// Plain value; every decision of connect() goes through the environment or the closures,
// which are the seams for tests.
class Connector {
  public:
    using ResolvePath = std::function<SocketPathResult(const Environment&)>;
    // Asked before each readiness probe: nothing while the started program may still come up; once
    // it has ended, the message that says so (with the reason it gave). An empty one cannot tell.
    using EndWatch = std::function<std::optional<std::string>()>;
    // Starts the application and returns how to watch it; throws ClientError when it cannot be
    // started at all.
    using Launcher = std::function<EndWatch(const std::string& bundleID)>;
    // Whether the application runs (serves or is starting) on the given socket path.
    using IsAppRunning = std::function<bool(const std::string& socketPath)>;
    // Reads the status through a client; the default is client.status().
    using StatusReader = std::function<asio::awaitable<Status>(APIClient&)>;

    static constexpr double connectTimeoutSeconds = 10.0;
    static constexpr std::chrono::seconds readinessTimeout{15};
    static constexpr std::chrono::milliseconds readinessProbeInterval{500};

    explicit Connector(Environment environment, ResolvePath resolvePath = defaultResolvePath,
                       Launcher launcher = &Connector::openApp, IsAppRunning isAppRunning = &Connector::checkRunning);

    // Copies with another status reader or clock (tests).
    Connector withStatusReader(StatusReader reader) const;
    Connector withTimekeeper(Timekeeper timekeeper) const;

    // Resolves the socket, reads the status and requires API version v1; when nothing answers
    // and no override is set, starts the application (unless it already runs) and waits up to
    // 15 s for it, or until the started program has ended without serving. Fails with
    // ClientError; a cancelled wait passes its own error unchanged.
    // The connector is copied into the operation, so it need not outlive the call.
    asio::awaitable<Connection> connect() const;

    // Default launcher: on macOS runs "/usr/bin/open -b <bundleID> -g -j" without waiting for it
    // (and cannot watch it); elsewhere starts palavox-standin, detached, from its folder as
    // installed relative to the running executable's (the same folder unless the build placed it
    // elsewhere), and watches it through its standard error.
    static EndWatch openApp(const std::string& bundleID);
    // Default running test: on macOS "/usr/bin/pgrep -x Palavox" exits with status 0 (blocks until
    // it exits), whatever the socket; elsewhere an instance holds the socket's lock file
    // (SocketLock.h), so one serving another socket does not count.
    static bool checkRunning(const std::string& socketPath);

    const Environment& environment() const noexcept { return environment_; }

    static SocketPathResult defaultResolvePath(const Environment& environment);

  private:
    static asio::awaitable<Connection> connectWith(Connector self);
    asio::awaitable<Status> verifiedStatus(APIClient& client) const;
    asio::awaitable<Status> pollUntilReady(APIClient& client, EndWatch ended) const;

    Environment environment_;
    ResolvePath resolvePath_;
    Launcher launcher_;
    IsAppRunning isAppRunning_;
    StatusReader readStatus_;
    Timekeeper timekeeper_;
};

// Small process layer under the default launcher and running test.
namespace process {

// Folder of the running executable, without a trailing "/"; empty when unknown.
std::string executableDirectory();

// The folder of the stand-in: `relative` (a relative path, empty for the same folder) from
// `programFolder`; empty when `programFolder` is unknown (empty).
std::string standInFolder(const std::string& programFolder, std::string_view relative);

// A program started by spawnDetached, watched through its standard error, which is a pipe whose
// only reader this is. When the watch is dropped the program's later writes there fail (EPIPE).
class DetachedProcess {
  public:
    explicit DetachedProcess(std::string program, FileDescriptor errorOutput);

    // Nothing while the program's standard error is open; once the program has ended (closing it),
    // "\"<program>\" exited before it became reachable", followed by ": " and the last line it
    // wrote there when it wrote one. Reads only what is there; never waits.
    std::optional<std::string> ended();

    // The most of its standard error that is kept: the end of it.
    static constexpr std::size_t keptErrorBytes = 4096;

  private:
    std::string program_;
    FileDescriptor errorOutput_;
    std::string errorTail_;
    bool ended_ = false;
};

// Starts `program` with `arguments` detached: in a new session (a Ctrl-C in the terminal does not
// reach it), standard input and output on /dev/null, standard error on a pipe to the returned
// watch, no other descriptor inherited, default signal handling, not a child of this process.
// A program that cannot be started (exec's error comes back through a close-on-exec pipe) is
// ClientError::connectionFailed("Cannot start \"<program>\": <the system's text>") at once.
DetachedProcess spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// Starts the stand-in application from `directory`, as spawnDetached does, with
// --log-beside-socket: once it serves, nobody reads its standard error, and it writes its messages
// to "<socket>.log" instead. An empty `directory` (the running program's folder unknown) cannot be
// started either.
DetachedProcess launchStandInFrom(const std::string& directory);

}  // namespace process

}  // namespace PalavoxAPI
