// SPDX-License-Identifier: Apache-2.0
#pragma once
// Finding the desktop application: socket location, API version check, and
// starting the application and waiting for it when it does not answer.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/ContinuousClock.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include <asio/awaitable.hpp>

#include <chrono>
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
    // Starts the application; never reports failure.
    using Launcher = std::function<void(const std::string& bundleID)>;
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
    // 15 s for it. Fails with ClientError; a cancelled wait passes its own error unchanged.
    // The connector is copied into the operation, so it need not outlive the call.
    asio::awaitable<Connection> connect() const;

    // Default launcher: on macOS runs "/usr/bin/open -b <bundleID> -g -j" without waiting for it;
    // elsewhere starts palavox-standin, detached, from its folder as installed relative to the
    // running executable's (the same folder unless the build placed it elsewhere).
    static void openApp(const std::string& bundleID);
    // Default running test: on macOS "/usr/bin/pgrep -x Palavox" exits with status 0 (blocks until
    // it exits), whatever the socket; elsewhere an instance holds the socket's lock file
    // (SocketLock.h), so one serving another socket does not count.
    static bool checkRunning(const std::string& socketPath);

    const Environment& environment() const noexcept { return environment_; }

    static SocketPathResult defaultResolvePath(const Environment& environment);

  private:
    static asio::awaitable<Connection> connectWith(Connector self);
    asio::awaitable<Status> verifiedStatus(APIClient& client) const;
    asio::awaitable<Status> pollUntilReady(APIClient& client) const;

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

// Starts `program` with `arguments` detached: in a new session (a Ctrl-C in the terminal does not
// reach it), standard input, output and error on /dev/null, no other descriptor inherited, default
// signal handling, not a child of this process. Failures are swallowed.
void spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// Starts the stand-in application from `directory`; nothing happens when it is not there.
void launchStandInFrom(const std::string& directory);

}  // namespace process

}  // namespace PalavoxAPI
