#pragma once
// End-to-end test support: a palavox-standin on a private socket, and running a program with
// given arguments, environment and standard input, on pipes or under a pseudo-terminal.

#include "support/TempFolder.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
    std::vector<std::string> arguments;           // without the program name
    std::map<std::string, std::string> environment;  // added to (and overriding) the test's own
    std::vector<std::string> unsetEnvironment;      // removed from the test's own
    std::string standardInput;                      // written to a pipe, then closed
    std::optional<std::filesystem::path> standardInputFile;  // a regular file as standard input instead
    std::optional<std::filesystem::path> standardOutputFile;  // standard output opened on this file (not collected)
    bool pseudoTerminal = false;  // standard output and error on a pty (isatty true)
    std::optional<uid_t> user;    // run as this user and group id (needs root)
    std::chrono::milliseconds timeout{20000};
};

// Runs `program` to its end (killing it after the time-out) and collects its output.
ProcessResult runProcess(const std::filesystem::path& program, const ProcessOptions& options);

// Whether something accepts connections on the Unix-domain socket at `path`.
bool socketAnswers(const std::filesystem::path& path);

// A palavox-standin serving on its own socket in a temporary folder; stopped with SIGTERM on destruction.
class StandinProcess {
public:
    // `environment`: PALAVOX_STANDIN_* hooks (PALAVOX_SOCKET is set by the harness).
    explicit StandinProcess(const std::filesystem::path& program, std::map<std::string, std::string> environment = {});
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    const std::filesystem::path& socketPath() const { return socket_; }
    // Environment for a client: PALAVOX_SOCKET pointing at this stand-in.
    std::map<std::string, std::string> clientEnvironment() const { return {{"PALAVOX_SOCKET", socket_.string()}}; }
    pid_t pid() const { return pid_; }

private:
    TempFolder folder_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
