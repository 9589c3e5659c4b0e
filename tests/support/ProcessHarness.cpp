// SPDX-License-Identifier: Apache-2.0
#include "support/ProcessHarness.h"

#include "PosixIO/PosixIO.h"
#include "support/PrivateHome.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

// Declared here so mergedEnvironment can walk this process's current variables, including those
// PrivateHome::enter set with setenv.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Builds a child's environment in layers: this process's variables, then the private home's HOME
// and XDG values, then removal of `unset`, then `extra`. Removal after the home layer lets a test
// really drop HOME, and `extra` last lets a test name its own home. Example: unset {"HOME"} with
// no extra gives a child with no HOME at all.
std::map<std::string, std::string> mergedEnvironment(const std::map<std::string, std::string>& extra,
                                                     const std::vector<std::string>& unset) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // An entry without '=' has no name to key on and is skipped.
        if (equals == std::string::npos) continue;
        // emplace keeps the first value when environ holds the same name twice.
        merged.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    // A home of the test's own unless the test names one.
    for (const auto& [name, value] : PrivateHome::instance().environment()) merged[name] = value;
    for (const auto& name : unset) merged.erase(name);
    for (const auto& [name, value] : extra) merged[name] = value;
    return merged;
}

// Entries come out as NAME=value in the map's sorted name order, the form execve takes.
std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> result;
    for (const auto& [name, value] : environment) result.push_back(name + "=" + value);
    return result;
}

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& unset) {
    return environmentEntries(mergedEnvironment(extra, unset));
}

// The pointers aim into each string's own buffer, and the trailing nullptr ends the array as
// execve requires. `texts` must stay alive and unresized while the result is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Runs in the forked child. Groups, then gid, then uid are dropped in that order because a process
// no longer root cannot change its groups. The same number serves as both uid and gid. Exit 126
// means the drop failed, 127 that execve failed.
[[noreturn]] void execChild(const std::filesystem::path& program, std::vector<std::string> arguments,
                            std::vector<std::string> environment, std::optional<uid_t> user) {
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
    // The program's path becomes argv[0].
    arguments.insert(arguments.begin(), program.string());
    auto argv = pointers(arguments);
    // SIGPIPE goes back to default because an ignored signal stays ignored across execve, and
    // ChildProcess may have set it to SIG_IGN in this process.
    auto envp = pointers(environment);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// Lets pumpBefore's single read or write after poll return at once instead of blocking the loop.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads the given descriptors (closing each at its end) and feeds `input` to `inputFd` until
// all output is closed and the child has exited, or the deadline passes.
ProcessResult collect(pid_t pid, int outFd, int errFd, int inputFd, const std::string& input,
                      std::chrono::milliseconds timeout) {
    // Any stream may already be -1. `input` is viewed by the pump, not copied, so it must outlive
    // this call.
    ProcessResult result;
    const auto deadline = Clock::now() + timeout;
    StreamPump streams(inputFd, outFd, errFd, input);
    int status = 0;
    bool exited = false;
    // The loop runs while any of the three descriptors is still open.
    while (streams.open()) {
        // pumpBefore fails only once the deadline has passed.
        if (!streams.pumpBefore(deadline, std::chrono::milliseconds(100))) {
            result.timedOut = true;
            break;
        }
        // WNOHANG reaps the child without blocking, so output keeps being drained while it runs.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // A pty stays readable-then-EIO; a pipe may stay open in a grandchild: stop once the child
        // is gone and nothing more is pending.
        if (exited && streams.output >= 0 && streams.error < 0 && streams.input < 0) {
            // A zero-timeout wait would end too early. Waiting 50 ms for more output and leaving
            // when none comes catches both a pty that never reports end of file and a pipe a
            // grandchild keeps open.
            pollfd last{streams.output, POLLIN, 0};
            if (::poll(&last, 1, 50) <= 0) break;
        }
    }
    streams.closeAll();
    result.standardOutput = std::move(streams.standardOutput);
    result.standardError = std::move(streams.standardError);
    // Only a child not reaped in the loop is waited for here. On timeout it is killed first so the
    // blocking wait returns.
    if (!exited) {
        if (result.timedOut) ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // -1 stands for both a timeout and a child ended by a signal.
    result.exitCode = (!result.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// With nothing to feed, standard input closes at once, so the child reads end of file instead of
// waiting on an open pipe.
StreamPump::StreamPump(int inputFd, int outputFd, int errorFd, std::string_view toFeed)
    : input(inputFd), output(outputFd), error(errorFd), pending(toFeed) {
    if (pending.empty() && input >= 0) {
        ::close(input);
        input = -1;
    }
}

// One poll waits at most min(time left, slice): 250 ms left with a 100 ms slice waits 100 ms. It
// returns false only when the deadline has passed, and true at once when nothing is open.
bool StreamPump::pumpBefore(Clock::time_point deadline, std::chrono::milliseconds slice) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::vector<pollfd> fds;
    if (input >= 0) fds.push_back({input, POLLOUT, 0});
    if (output >= 0) fds.push_back({output, POLLIN, 0});
    if (error >= 0) fds.push_back({error, POLLIN, 0});
    if (fds.empty()) return true;
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, slice).count()));
    // Each ready descriptor gets one read of up to 64 KiB per call; more waits for the next call.
    char buffer[65536];
    for (const auto& entry : fds) {
        // revents also carries POLLHUP and POLLERR, so a closed end arrives here and is detected
        // by read returning 0 or an error.
        if (entry.revents == 0) continue;
        if (entry.fd == input) {
            // A partial write drops only the written prefix from `pending`; the rest goes on the
            // next POLLOUT.
            const ssize_t n = ::write(input, pending.data(), pending.size());
            if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
            // EPIPE: the child stopped reading; what it did not take is dropped.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) {
                ::close(input);
                input = -1;
            }
            continue;
        }
        // Only output and error are read here, since the input descriptor was handled above.
        const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
        if (n > 0) {
            (entry.fd == output ? standardOutput : standardError).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A pty master reports EIO once the child side is gone.
            ::close(entry.fd);
            (entry.fd == output ? output : error) = -1;
        }
    }
    return true;
}

// Every descriptor ends as -1, so a second call closes nothing twice.
void StreamPump::closeAll() {
    for (int* fd : {&input, &output, &error}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Standard input comes from a file or a pipe. With pseudoTerminal, the child's output and error
// both reach the pty master, errFd is -1, and standardError stays empty. All descriptors are
// O_CLOEXEC, so the program inherits only those dup2 places on 0 to 2, which dup2 leaves open
// across exec.
ProcessResult runProcess(const std::filesystem::path& program, const ProcessOptions& options) {
    auto environment = buildEnvironment(options.environment, options.unsetEnvironment);
    int inPipe[2] = {-1, -1};
    int inputFileFd = -1;
    if (options.standardInputFile) {
        inputFileFd = ::open(options.standardInputFile->c_str(), O_RDONLY | O_CLOEXEC);
        if (inputFileFd < 0) throw std::runtime_error("cannot open standard input file");
    } else if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    if (options.pseudoTerminal) {
        int master = -1;
        winsize size{};
        // A fixed 120-column, 40-row window so programs that format for the terminal width behave
        // the same on every machine.
        size.ws_col = 120;
        size.ws_row = 40;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            ::dup2(inputFileFd >= 0 ? inputFileFd : inPipe[0], STDIN_FILENO);
            // closedStreams are closed after the dup2 calls, so the program starts with those
            // descriptor numbers shut.
            for (const int stream : options.closedStreams) ::close(stream);
            execChild(program, options.arguments, environment, options.user);
        }
        // The parent drops the child's ends. Otherwise the child's reads of standard input would
        // never see end of file.
        if (inputFileFd >= 0) ::close(inputFileFd);
        if (inPipe[0] >= 0) ::close(inPipe[0]);
        setNonBlocking(master);
        if (inPipe[1] >= 0) setNonBlocking(inPipe[1]);
        return collect(pid, master, -1, inPipe[1], options.standardInput, options.timeout);
    }

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The output file is opened without O_CREAT, so it must already exist. Its read end is closed
    // below, so collect then reads only standard error.
    if (options.standardOutputFile) {
        ::close(outPipe[1]);
        outPipe[1] = ::open(options.standardOutputFile->c_str(), O_WRONLY | O_CLOEXEC);
        if (outPipe[1] < 0) throw std::runtime_error("cannot open standard output file");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(inputFileFd >= 0 ? inputFileFd : inPipe[0], STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        for (const int stream : options.closedStreams) ::close(stream);
        execChild(program, options.arguments, environment, options.user);
    }
    if (inputFileFd >= 0) ::close(inputFileFd);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (options.standardOutputFile) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    } else {
        setNonBlocking(outPipe[0]);
    }
    setNonBlocking(errPipe[0]);
    if (inPipe[1] >= 0) setNonBlocking(inPipe[1]);
    return collect(pid, outPipe[0], errPipe[0], inPipe[1], options.standardInput, options.timeout);
}

// True only when a listener accepts a connection on the Unix socket at `path`.
bool socketAnswers(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The private-home environment with nothing unset, for callers that launch through ChildProcess.
std::map<std::string, std::string> inheritedEnvironment(const std::map<std::string, std::string>& extra) {
    return mergedEnvironment(extra, {});
}

// The pipe gates children: they block reading it until every copy of the write end is closed, then
// all see end of file together.
StartGate::StartGate() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

StartGate::~StartGate() {
    release();
    ::close(readEnd_);
}

// After release, readers return as soon as every forked child has also closed its inherited copy.
void StartGate::release() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
}

// Runs in a forked child, which holds its own copy of the write end from fork. The loop ends on
// end of file or on an error other than EINTR, and any byte read is ignored.
void StartGate::waitInChild() const {
    // End of file comes once no process holds the write end: ours goes first.
    ::close(writeEnd_);
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(readEnd_, &byte, 1)) != 0) {
        if (n < 0 && errno != EINTR) break;
    }
}

// Standard error always goes to stderr.log in logFolder. Standard output goes to stdout.log unless
// readStandardOutput asks for a pipe.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::filesystem::path& logFolder,
                           const LaunchOptions& options)
    : stdoutPath_(logFolder / "stdout.log"), stderrPath_(logFolder / "stderr.log") {
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    auto environment = environmentEntries(options.environment);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);

    int stdinFd = -1;
    switch (options.standardInput.kind) {
        case StandardInput::Kind::pipe: {
            // Writing to a child that has gone must fail with EPIPE, not end the test.
            ::signal(SIGPIPE, SIG_IGN);
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            stdinFd = ends[0];
            stdinWrite_ = ends[1];
            break;
        }
        case StandardInput::Kind::file:
            // A failed open leaves -1, which the check below turns into an exception.
            stdinFd = ::open(options.standardInput.path.c_str(), O_RDONLY | O_CLOEXEC);
            break;
        case StandardInput::Kind::devNull: stdinFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); break;
    }
    int stdoutFd = -1;
    if (options.readStandardOutput) {
        int ends[2];
        // If pipe2 fails, stdoutFd stays -1 and the check below throws.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            stdoutRead_ = ends[0];
            stdoutFd = ends[1];
        }
    } else {
        stdoutFd = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    const int stderrFd = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stdinFd < 0 || stdoutFd < 0 || stderrFd < 0) {
        for (const int fd : {stdinFd, stdoutFd, stderrFd}) {
            if (fd >= 0) ::close(fd);
        }
        // Also closes the parent's ends already made, stdinWrite_ and stdoutRead_.
        closeStandardInput();
        closeStandardOutput();
        throw std::runtime_error("cannot set up the standard streams of " + program.string());
    }

    // Taken before fork so the child can tell its parent died before PR_SET_PDEATHSIG took effect:
    // getppid then differs and the child exits with 125.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(stdinFd, STDIN_FILENO);
        ::dup2(stdoutFd, STDOUT_FILENO);
        ::dup2(stderrFd, STDERR_FILENO);
        // Same drop as execChild, with 126 on failure.
        if (options.user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)) {
            ::_exit(126);
        }
        // Never outlive the test process, even when it aborts.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(125);
        // The gate waits after the death signal is armed, so a child held at the gate still dies
        // with the test.
        if (options.gate) options.gate->waitInChild();
        // Exit codes 124 to 127 separate chdir, parent-gone, drop and execve failures from the
        // program's own codes.
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(124);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(stdinFd);
    ::close(stdoutFd);
    ::close(stderrFd);
    // The child's ends were closed above, so only the parent's ends remain to close.
    if (pid_ < 0) {
        closeStandardInput();
        closeStandardOutput();
        throw std::runtime_error("fork failed");
    }
}

// Kills and reaps only a child whose exit waitForExit never saw, so an exited child is not waited
// for twice.
ChildProcess::~ChildProcess() {
    closeStandardInput();
    closeStandardOutput();
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// The status is checked every 2 ms. Because the loop is do-while, a limit of 0 still checks once.
// A signal gives 128 plus its number, e.g. 137 for SIGKILL.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (exitStatus_) return exitStatus_;
    const auto deadline = Clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// After the child is reaped its pid may belong to another process, so nothing is sent.
void ChildProcess::signal(int number) {
    if (!exitStatus_) ::kill(pid_, number);
}

// Returns false as soon as the child exits, else tries the socket every 5 ms until `limit`.
bool ChildProcess::waitUntilServing(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (waitForExit(std::chrono::milliseconds(0))) return false;
        if (socketAnswers(socket)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ChildProcess::write(std::string_view bytes) { return PalavoxAPI::writeAll(stdinWrite_, bytes); }

void ChildProcess::closeStandardInput() {
    if (stdinWrite_ >= 0) ::close(stdinWrite_);
    stdinWrite_ = -1;
}

void ChildProcess::closeStandardOutput() {
    if (stdoutRead_ >= 0) ::close(stdoutRead_);
    stdoutRead_ = -1;
}

// The line is returned without its '\n', and bytes after it stay in pending_ for the next call. On
// deadline or end of file it returns nullopt, and a partial line stays buffered.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto lineEnd = pending_.find('\n');
        if (lineEnd != std::string::npos) {
            std::string line = pending_.substr(0, lineEnd);
            pending_.erase(0, lineEnd + 1);
            return line;
        }
        if (!readMore(deadline)) return std::nullopt;
    }
}

// Returns everything buffered at end of file or deadline, including an unterminated last line.
std::string ChildProcess::readToEnd(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (readMore(deadline)) {}
    return std::exchange(pending_, {});
}

// Appends at most one chunk per call and returns whether it did. EINTR retries with the time left
// recomputed.
bool ChildProcess::readMore(Clock::time_point deadline) {
    if (stdoutRead_ < 0) return false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{stdoutRead_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::read(stdoutRead_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Reads the log files, so standard output here is empty when it went to a pipe.
std::string ChildProcess::standardOutput() const { return readFile(stdoutPath_); }
std::string ChildProcess::standardError() const { return readFile(stderrPath_); }

// PALAVOX_SOCKET points the program at a socket in its own folder. Because `extra` comes last in
// mergedEnvironment, this value wins over an inherited one.
StandinProcess::StandinProcess(const std::filesystem::path& program, std::map<std::string, std::string> environment)
    : socket_(folder_.path() / "api" / "palavox-api.sock") {
    environment["PALAVOX_SOCKET"] = socket_.string();
    process_.emplace(program, folder_.path(), LaunchOptions{.environment = inheritedEnvironment(environment)});
    // Only a guard against a stand-in that never serves; a loaded machine may take its time. A
    // constructor that throws runs no destructor, but its members' do: process_ kills the child.
    if (!process_->waitUntilServing(socket_, std::chrono::minutes(1))) {
        throw std::runtime_error(process_->waitForExit(std::chrono::milliseconds(0))
                                     ? "palavox-standin ended before it served: " + process_->standardError()
                                     : "palavox-standin did not start serving");
    }
}

// A two-second grace for SIGTERM. If the child is still running afterwards, process_'s destructor
// kills and reaps it.
StandinProcess::~StandinProcess() {
    process_->signal(SIGTERM);
    process_->waitForExit(std::chrono::seconds(2));
}

// Lists live processes whose kernel name equals `name`, optionally only those whose effective user
// is `owner`. The kernel keeps at most 15 characters of a name, so a longer `name` never matches.
std::vector<pid_t> processesNamed(std::string_view name, std::optional<uid_t> owner) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly a number, such as "self".
        if (pid <= 0 || !end || *end != '\0') continue;

        // "/proc/<pid>/stat" holds "<pid> (<name>) <state> ..."; the name may itself hold
        // spaces or parentheses, so it ends at the last ')'.
        std::string stat = PalavoxAPI::readWholeFile("/proc/" + std::string(entry->d_name) + "/stat").value_or("");
        if (stat.empty()) continue;  // the process ended meanwhile
        auto nameStart = stat.find('(');
        auto nameEnd = stat.rfind(')');
        if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd < nameStart) continue;
        std::string_view processName(stat.data() + nameStart + 1, nameEnd - nameStart - 1);
        // The state follows ") ": in "42 (a b) S 1" the name is "a b" and the state 'S'.
        char state = nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
        // Zombies and dead processes are skipped because they no longer run.
        if (processName != name || state == 'Z' || state == 'X') continue;
        if (owner) {
            struct stat info {};
            // The folder of a process belongs to its effective user.
            if (::stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) != 0 || info.st_uid != *owner) continue;
        }
        found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

}  // namespace testsupport
