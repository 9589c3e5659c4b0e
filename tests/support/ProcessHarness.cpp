#include "support/ProcessHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& unset) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        merged.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    for (const auto& name : unset) merged.erase(name);
    for (const auto& [name, value] : extra) merged[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

[[noreturn]] void execChild(const std::filesystem::path& program, std::vector<std::string> arguments,
                            std::vector<std::string> environment, std::optional<uid_t> user) {
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
    arguments.insert(arguments.begin(), program.string());
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads the given descriptors (closing each at its end) and feeds `input` to `inputFd` until
// all output is closed and the child has exited, or the deadline passes.
ProcessResult collect(pid_t pid, int outFd, int errFd, int inputFd, const std::string& input,
                      std::chrono::milliseconds timeout) {
    ProcessResult result;
    const auto deadline = Clock::now() + timeout;
    std::size_t inputOffset = 0;
    if (inputFd >= 0 && input.empty()) {
        ::close(inputFd);
        inputFd = -1;
    }
    int status = 0;
    bool exited = false;
    char buffer[65536];
    while (true) {
        std::vector<pollfd> fds;
        if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
        if (inputFd >= 0) fds.push_back({inputFd, POLLOUT, 0});
        if (fds.empty()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 100)));
        for (const auto& entry : fds) {
            if (entry.revents == 0) continue;
            if (entry.fd == inputFd) {
                const ssize_t n = ::write(inputFd, input.data() + inputOffset, input.size() - inputOffset);
                if (n > 0) inputOffset += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) inputOffset = input.size();
                if (inputOffset == input.size()) {
                    ::close(inputFd);
                    inputFd = -1;
                }
                continue;
            }
            const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
            if (n > 0) {
                (entry.fd == outFd ? result.standardOutput : result.standardError).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A pty master reports EIO once the child side is gone.
                ::close(entry.fd);
                if (entry.fd == outFd) outFd = -1;
                if (entry.fd == errFd) errFd = -1;
            }
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // A pty stays readable-then-EIO; a pipe may stay open in a grandchild: stop once the child
        // is gone and nothing more is pending.
        if (exited && outFd >= 0 && errFd < 0 && inputFd < 0) {
            pollfd last{outFd, POLLIN, 0};
            if (::poll(&last, 1, 50) <= 0) break;
        }
    }
    if (inputFd >= 0) ::close(inputFd);
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    if (!exited) {
        if (result.timedOut) ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    result.exitCode = (!result.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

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
        size.ws_col = 120;
        size.ws_row = 40;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            ::dup2(inputFileFd >= 0 ? inputFileFd : inPipe[0], STDIN_FILENO);
            execChild(program, options.arguments, environment, options.user);
        }
        if (inputFileFd >= 0) ::close(inputFileFd);
        if (inPipe[0] >= 0) ::close(inPipe[0]);
        setNonBlocking(master);
        if (inPipe[1] >= 0) setNonBlocking(inPipe[1]);
        return collect(pid, master, -1, inPipe[1], options.standardInput, options.timeout);
    }

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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

StandinProcess::StandinProcess(const std::filesystem::path& program, std::map<std::string, std::string> environment) {
    socket_ = folder_.path() / "api" / "palavox-api.sock";
    environment["PALAVOX_SOCKET"] = socket_.string();
    auto envp = buildEnvironment(environment, {});
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        execChild(program, {}, envp, std::nullopt);
    }
    // Only a guard against a stand-in that never serves; a loaded machine may take its time.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!socketAnswers(socket_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("palavox-standin ended before it served");
        }
        if (Clock::now() > deadline) {
            // No destructor runs for a constructor that throws: stop it here, or it outlives the test.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("palavox-standin did not start serving");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StandinProcess::~StandinProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
}

}  // namespace testsupport
