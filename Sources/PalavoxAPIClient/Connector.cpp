// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/Connector.h"

#include "PalavoxInstallLayout.h"
#include "PosixIO/SocketLock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace PalavoxAPI {

namespace {

constexpr std::string_view overrideSetText = "socket override set \u2014 not auto-launching";
constexpr std::string_view runningButUnreachableText =
    "Palavox is running but the CLI socket is unreachable. Possible causes: app older than 1.31, kill-switch "
    "(developer.socketLaneDisabled), or a second app instance owns the socket.";
constexpr std::string_view notReachableText = "Palavox did not become reachable within 15s of launching";

#ifndef __APPLE__
constexpr std::string_view standInName = "palavox-standin";
#endif

bool isConnectionFailure(const ClientError& error) { return error.kind() == ClientError::Case::connectionFailed; }

asio::awaitable<Status> readStatusFromApp(APIClient& client) { co_return co_await client.status(); }

}  // namespace

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto separator = text.find('=');
        if (separator == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, separator)), std::string(text.substr(separator + 1)));
    }
    return environment;
}

Connector::Connector(Environment environment, ResolvePath resolvePath, Launcher launcher, IsAppRunning isAppRunning)
    : environment_(std::move(environment)),
      resolvePath_(std::move(resolvePath)),
      launcher_(std::move(launcher)),
      isAppRunning_(std::move(isAppRunning)),
      readStatus_(&readStatusFromApp),
      timekeeper_(Timekeeper::continuous()) {}

Connector Connector::withStatusReader(StatusReader reader) const {
    Connector copy = *this;
    copy.readStatus_ = std::move(reader);
    return copy;
}

Connector Connector::withTimekeeper(Timekeeper timekeeper) const {
    Connector copy = *this;
    copy.timekeeper_ = std::move(timekeeper);
    return copy;
}

SocketPathResult Connector::defaultResolvePath(const Environment& environment) {
    return resolveSocketPath(environment);
}

asio::awaitable<Connection> Connector::connect() const { return connectWith(*this); }

asio::awaitable<Connection> Connector::connectWith(Connector self) {
    SocketPathResult resolved = self.resolvePath_(self.environment_);
    if (auto* error = std::get_if<ClientError>(&resolved)) throw *error;

    const std::string socketPath = std::get<std::string>(std::move(resolved));
    APIClient client(UnixHTTPClient{socketPath, connectTimeoutSeconds});
    try {
        Status status = co_await self.verifiedStatus(client);
        co_return Connection{std::move(client), std::move(status)};
    } catch (const ClientError& error) {
        // Only an unreachable socket may mean the application is not started; every other
        // answer (not ready, an error reply, a wrong version) is the caller's to report.
        if (!isConnectionFailure(error)) throw;
    }

    // The transport's own text of the failed attempt is replaced by one that says what to do.
    if (self.environment_.contains(socketOverrideVariable)) {
        throw ClientError::connectionFailed(std::string(overrideSetText));
    }
    if (self.isAppRunning_(socketPath)) {
        throw ClientError::connectionFailed(std::string(runningButUnreachableText));
    }
    self.launcher_(std::string(appBundleIdentifier));
    Status status = co_await self.pollUntilReady(client);
    co_return Connection{std::move(client), std::move(status)};
}

asio::awaitable<Status> Connector::verifiedStatus(APIClient& client) const {
    Status status = co_await readStatus_(client);
    if (status.apiVersion != supportedAPIVersion) {
        throw ClientError::api(0, "unsupported Developer API version \"" + status.apiVersion + "\" (expected " +
                                      std::string(supportedAPIVersion) + ")");
    }
    co_return status;
}

asio::awaitable<Status> Connector::pollUntilReady(APIClient& client) const {
    const auto deadline = timekeeper_.now() + readinessTimeout;
    while (timekeeper_.now() < deadline) {
        co_await timekeeper_.sleepUntil(timekeeper_.now() + readinessProbeInterval);
        try {
            co_return co_await verifiedStatus(client);
        } catch (const ClientError& error) {
            // Still starting: the socket is not there yet. Anything else ends the wait.
            if (!isConnectionFailure(error)) throw;
        }
    }
    throw ClientError::connectionFailed(std::string(notReachableText));
}

// ---------------------------------------------------------------------------------------------
// Default launcher and running test

#ifdef __APPLE__

void Connector::openApp(const std::string& bundleID) {
    std::string program = "/usr/bin/open";
    std::vector<std::string> arguments = {program, "-b", bundleID, "-g", "-j"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Inherits standard input, output and error; a failure to start is not reported.
    (void)posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
}

bool Connector::checkRunning(const std::string& /*socketPath*/) {
    std::string program = "/usr/bin/pgrep";
    std::vector<std::string> arguments = {program, "-x", "Palavox"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#else

void Connector::openApp(const std::string& /*bundleID*/) {
    process::launchStandInFrom(process::standInFolder(process::executableDirectory(), standInFolderFromPalavox));
}

// The stand-in holds the lock for its whole life, from before it binds the socket.
bool Connector::checkRunning(const std::string& socketPath) { return socketLockHeld(socketPath); }

#endif

namespace process {

std::string executableDirectory() {
#ifdef __linux__
    std::string buffer(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(length));
    auto slash = buffer.rfind('/');
    if (slash == std::string::npos) return {};
    buffer.resize(slash);
    return buffer.empty() ? std::string("/") : buffer;
#else
    return {};
#endif
}

std::string standInFolder(const std::string& programFolder, std::string_view relative) {
    if (programFolder.empty() || relative.empty()) return programFolder;
    return programFolder + (programFolder.ends_with('/') ? "" : "/") + std::string(relative);
}

namespace {

// Runs in the forked child, where only async-signal-safe calls are allowed.
[[noreturn]] void execDetachedChild(const char* program, char* const* argv) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0) _exit(127);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);

    // Nothing but the three standard descriptors reaches the new program, CLOEXEC or not.
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(3, ~0U, 0) != 0)
#endif
    {
        rlimit limit{};
        int highest = 65536;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1048576) {
            highest = static_cast<int>(limit.rlim_cur);
        }
        for (int fd = 3; fd < highest; ++fd) close(fd);
    }

    // Ignored signals (SIGPIPE, for one) and the signal mask survive exec; start clean.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber == SIGKILL || signalNumber == SIGSTOP) continue;
        sigaction(signalNumber, &defaultAction, nullptr);
    }
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigprocmask(SIG_SETMASK, &emptyMask, nullptr);

    execv(program, argv);
    _exit(127);
}

}  // namespace

void spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // Everything the children need is prepared before fork: they may not allocate.
    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(program);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Double fork: the intermediate child starts a new session and exits at once, so the program
    // is adopted by init (no zombie left behind here) and has no controlling terminal.
    pid_t intermediate = fork();
    if (intermediate < 0) return;
    if (intermediate == 0) {
        if (setsid() < 0) _exit(1);
        pid_t grandchild = fork();
        if (grandchild == 0) execDetachedChild(program.c_str(), argv.data());
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {}
}

void launchStandInFrom(const std::string& directory) {
    if (directory.empty()) return;
    spawnDetached(directory + "/" + std::string(standInName), {});
}

}  // namespace process

}  // namespace PalavoxAPI
