// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/Connector.h"

#include "PalavoxAPIClient/UTF8Text.h"
#include "PalavoxInstallLayout.h"
#include "PosixIO/SocketLock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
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
    // A program that cannot be started is reported by the launcher at once: there is nothing to wait for.
    EndWatch ended = self.launcher_(std::string(appBundleIdentifier));
    Status status = co_await self.pollUntilReady(client, std::move(ended));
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

asio::awaitable<Status> Connector::pollUntilReady(APIClient& client, EndWatch ended) const {
    const auto deadline = timekeeper_.now() + readinessTimeout;
    while (timekeeper_.now() < deadline) {
        co_await timekeeper_.sleepUntil(timekeeper_.now() + readinessProbeInterval);
        // Asked before the probe: when the started program had ended and the socket still answers,
        // another instance serves it (two commands each started one), and that is as good.
        const std::optional<std::string> endedText = ended ? ended() : std::nullopt;
        try {
            co_return co_await verifiedStatus(client);
        } catch (const ClientError& error) {
            // Still starting: the socket is not there yet. Anything else ends the wait.
            if (!isConnectionFailure(error)) throw;
            if (endedText) throw ClientError::connectionFailed(*endedText);
        }
    }
    throw ClientError::connectionFailed(std::string(notReachableText));
}

// ---------------------------------------------------------------------------------------------
// Default launcher and running test

#ifdef __APPLE__

Connector::EndWatch Connector::openApp(const std::string& bundleID) {
    std::string program = "/usr/bin/open";
    std::vector<std::string> arguments = {program, "-b", bundleID, "-g", "-j"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Inherits standard input, output and error; a failure to start is not reported.
    (void)posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    return {};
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

Connector::EndWatch Connector::openApp(const std::string& /*bundleID*/) {
    auto started = std::make_shared<process::DetachedProcess>(
        process::launchStandInFrom(process::standInFolder(process::executableDirectory(), standInFolderFromPalavox)));
    return [started] { return started->ended(); };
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

// A program's standard error is read this much at a time, and at most this many times in one
// look, so that a program that writes without pause cannot hold the caller.
constexpr std::size_t errorReadChunk = 4096;
constexpr int errorReadsPerLook = 32;

// Where the forked child keeps the pipe it reports exec's error on (close-on-exec: exec itself
// closes it, which tells the parent that the program started).
constexpr int execReportDescriptor = 3;

ClientError cannotStart(const std::string& program, int errnum) {
    return ClientError::connectionFailed("Cannot start \"" + program +
                                         "\": " + std::generic_category().message(errnum));
}

// In the forked child: reports `errnum` to the parent and ends.
[[noreturn]] void failInChild(int errnum) {
    (void)!write(execReportDescriptor, &errnum, sizeof errnum);
    _exit(127);
}

// Runs in the forked child, where only async-signal-safe calls are allowed.
[[noreturn]] void execDetachedChild(const char* program, char* const* argv, int errorOutput, int execReport) {
    // Above the standard descriptors first, so that setting those up cannot close either.
    errorOutput = fcntl(errorOutput, F_DUPFD_CLOEXEC, 10);
    execReport = fcntl(execReport, F_DUPFD_CLOEXEC, 10);
    if (errorOutput < 0 || execReport < 0) _exit(127);
    if (dup2(execReport, execReportDescriptor) < 0 || fcntl(execReportDescriptor, F_SETFD, FD_CLOEXEC) < 0) {
        _exit(127);
    }
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0) failInChild(errno);
    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(devNull, STDOUT_FILENO) < 0 || dup2(errorOutput, STDERR_FILENO) < 0) {
        failInChild(errno);
    }

    // Nothing but the three standard descriptors reaches the new program, CLOEXEC or not.
    constexpr int firstOther = execReportDescriptor + 1;
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(firstOther, ~0U, 0) != 0)
#endif
    {
        rlimit limit{};
        int highest = 65536;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1048576) {
            highest = static_cast<int>(limit.rlim_cur);
        }
        for (int fd = firstOther; fd < highest; ++fd) close(fd);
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
    failInChild(errno);
}

// The last line of `text` that holds more than white space, without its line end.
std::string lastLine(std::string_view text) {
    const auto isBlank = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    const auto start = text.find_last_of('\n');
    if (start != std::string_view::npos) text.remove_prefix(start + 1);
    return repairedUTF8(text);
}

}  // namespace

DetachedProcess::DetachedProcess(std::string program, FileDescriptor errorOutput)
    : program_(std::move(program)), errorOutput_(std::move(errorOutput)) {}

std::optional<std::string> DetachedProcess::ended() {
    for (int reads = 0; !ended_ && reads < errorReadsPerLook; ++reads) {
        char chunk[errorReadChunk];
        const ssize_t n = read(errorOutput_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // End of file: every holder of the write end, the program's standard error, is gone.
            ended_ = true;
            errorOutput_.reset();
            break;
        }
        errorTail_.append(chunk, static_cast<std::size_t>(n));
        if (errorTail_.size() > keptErrorBytes) errorTail_.erase(0, errorTail_.size() - keptErrorBytes);
    }
    if (!ended_) return std::nullopt;
    const std::string reason = lastLine(errorTail_);
    return "\"" + program_ + "\" exited before it became reachable" + (reason.empty() ? "" : ": " + reason);
}

DetachedProcess spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // Everything the children need is prepared before fork: they may not allocate.
    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(program);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw cannotStart(program, errno);
    FileDescriptor errorRead(ends[0]);
    FileDescriptor errorWrite(ends[1]);
    if (pipe2(ends, O_CLOEXEC) != 0) throw cannotStart(program, errno);
    FileDescriptor execRead(ends[0]);
    FileDescriptor execWrite(ends[1]);

    // Double fork: the intermediate child starts a new session and exits at once, so the program
    // is adopted by init (no zombie left behind here) and has no controlling terminal.
    pid_t intermediate = fork();
    if (intermediate < 0) throw cannotStart(program, errno);
    if (intermediate == 0) {
        int failure = 0;
        if (setsid() < 0) {
            failure = errno;
        } else {
            pid_t grandchild = fork();
            if (grandchild == 0) execDetachedChild(program.c_str(), argv.data(), errorWrite.get(), execWrite.get());
            if (grandchild < 0) failure = errno;
        }
        if (failure != 0) (void)!write(execWrite.get(), &failure, sizeof failure);
        _exit(failure != 0 ? 1 : 0);
    }
    errorWrite.reset();
    execWrite.reset();
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {}

    // Exec's error, or end of file once exec (or the end of every child) has closed the pipe.
    int childError = 0;
    ssize_t got = 0;
    while ((got = read(execRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {}
    if (got == static_cast<ssize_t>(sizeof childError)) throw cannotStart(program, childError);
    if (fcntl(errorRead.get(), F_SETFL, O_NONBLOCK) != 0) throw cannotStart(program, errno);
    return DetachedProcess(program, std::move(errorRead));
}

DetachedProcess launchStandInFrom(const std::string& directory) {
    if (directory.empty()) {
        throw ClientError::connectionFailed("Cannot start \"" + std::string(standInName) +
                                            "\": the folder of the running program is unknown");
    }
    // Its standard error is read only until it serves; from then on it writes to its log.
    return spawnDetached(directory + "/" + std::string(standInName), {"--log-beside-socket"});
}

}  // namespace process

}  // namespace PalavoxAPI
