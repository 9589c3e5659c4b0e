// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support for child processes: running a program to its end with given arguments,
// environment and standard input, on pipes or under a pseudo-terminal; a child the test talks to
// while it runs; a palavox-standin on a private socket.

#include "support/TempFolder.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or timed out
    std::string standardOutput;
    std::string standardError;  // under a pseudo-terminal: always empty (merged into standardOutput)
    bool timedOut = false;
};

struct ProcessOptions {
    std::vector<std::string> arguments;                       // without the program name
    std::map<std::string, std::string> environment;           // added to (and overriding) inheritedEnvironment()
    std::vector<std::string> unsetEnvironment;                // removed from the test's own
    std::string standardInput;                                // written to a pipe, then closed
    std::optional<std::filesystem::path> standardInputFile;   // a regular file as standard input instead
    std::optional<std::filesystem::path> standardOutputFile;  // standard output opened on this file (not collected)
    bool pseudoTerminal = false;                              // standard output and error on a pty (isatty true)
    std::optional<uid_t> user;                                // run as this user and group id (needs root)
    std::vector<int> closedStreams;                           // standard descriptors (0-2) the child starts without
    // Only a guard against a program that never ends: a loaded machine may take its time.
    std::chrono::milliseconds timeout{60000};
};

// The parent's ends of a child's standard streams (non-blocking, -1 once closed): the input fed
// from `pending`, both outputs collected. Each descriptor is closed at its end; a child that stops
// reading has the rest of its input dropped.
struct StreamPump {
    int input = -1;
    int output = -1;
    int error = -1;
    std::string_view pending;
    std::string standardOutput;
    std::string standardError;

    // Takes the descriptors; with nothing to feed, the input is closed at once.
    StreamPump(int inputFd, int outputFd, int errorFd, std::string_view toFeed);
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;
    ~StreamPump() { closeAll(); }

    [[nodiscard]] bool open() const { return input >= 0 || output >= 0 || error >= 0; }
    // Waits up to `slice` (not past `deadline`) for a stream to be ready, then moves what it can;
    // false, doing nothing, once the deadline has passed.
    bool pumpBefore(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds slice);
    void closeAll();
};

// Runs `program` to its end (killing it after the time-out) and collects its output.
ProcessResult runProcess(const std::filesystem::path& program, const ProcessOptions& options);

// Whether something accepts connections on the Unix-domain socket at `path`.
bool socketAnswers(const std::filesystem::path& path);

// The test's own environment, HOME and the XDG folders in the process's private home
// (PrivateHome.h), with `extra` added (and overriding).
std::map<std::string, std::string> inheritedEnvironment(const std::map<std::string, std::string>& extra = {});

// Where a child's standard input comes from.
struct StandardInput {
    enum class Kind { pipe, file, devNull } kind = Kind::devNull;
    std::filesystem::path path;  // for file

    static StandardInput pipe() { return {Kind::pipe, {}}; }
    static StandardInput file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
    static StandardInput devNull() { return {}; }
};

// Holds back the children launched through it until release(), so that they start together.
class StartGate {
  public:
    StartGate();
    ~StartGate();
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    void release();
    // In a child between fork and exec (async-signal-safe): returns once the gate is released.
    void waitInChild() const;

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

struct LaunchOptions {
    std::vector<std::string> arguments;              // without the program name
    std::map<std::string, std::string> environment;  // the child's whole environment (see inheritedEnvironment)
    StandardInput standardInput;
    // Standard output on a pipe the test reads (readLine, readToEnd) instead of stdout.log.
    bool readStandardOutput = false;
    std::optional<uid_t> user;            // run as this user and group id (needs root)
    std::filesystem::path workingFolder;  // empty: the test's own
    const StartGate* gate = nullptr;      // start only once this gate is released
};

// A child process that never outlives the test: standard output and error go to stdout.log and
// stderr.log in `logFolder` (or standard output to a pipe); killed on destruction if still running.
// Every wait is bounded; the default bounds (a minute) only guard against a child that hangs.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::filesystem::path& logFolder,
                 const LaunchOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Exit status (128 + signal number for a signal), or nothing while still running after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int number);
    // True once something accepts connections on `socket`; false if the child ends or time runs out.
    bool waitUntilServing(const std::filesystem::path& socket, std::chrono::milliseconds limit);

    // With StandardInput::pipe().
    bool write(std::string_view bytes);
    void closeStandardInput();
    // With readStandardOutput: the next line without its line feed, nothing when the output ends
    // or the time runs out first; everything left until the output ends; no more reading.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::string readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void closeStandardOutput();

    std::string standardOutput() const;  // without readStandardOutput: what stdout.log holds
    std::string standardError() const;

  private:
    bool readMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int stdinWrite_ = -1;
    int stdoutRead_ = -1;
    std::string pending_;
    std::filesystem::path stdoutPath_;
    std::filesystem::path stderrPath_;
};

// A palavox-standin serving on its own socket in a temporary folder. Construction returns once it
// serves (a stand-in that ends or does not serve within a minute is stopped and an exception
// thrown); destruction stops it with SIGTERM, then SIGKILL after two seconds.
class StandinProcess {
  public:
    // `environment`: PALAVOX_STANDIN_* hooks, added to the test's own (PALAVOX_SOCKET is set here).
    explicit StandinProcess(const std::filesystem::path& program, std::map<std::string, std::string> environment = {});
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    const std::filesystem::path& socketPath() const { return socket_; }
    // Environment for a client: PALAVOX_SOCKET pointing at this stand-in.
    std::map<std::string, std::string> clientEnvironment() const { return {{"PALAVOX_SOCKET", socket_.string()}}; }
    pid_t pid() const { return process_->pid(); }
    std::string standardError() const { return process_->standardError(); }

  private:
    TempFolder folder_;
    std::filesystem::path socket_;
    std::optional<ChildProcess> process_;
};

// Ids of the live (not zombie) processes whose kernel name is exactly `name` (at most 15 bytes),
// only those running as `owner` (effective user id) when given.
std::vector<pid_t> processesNamed(std::string_view name, std::optional<uid_t> owner = std::nullopt);

}  // namespace testsupport
