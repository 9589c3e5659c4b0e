#pragma once
// Running the built programs as child processes for end-to-end tests: a child with its standard
// input from a pipe, a file or /dev/null, talked to line by line. Every wait is bounded.

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the child's standard input comes from.
struct StandardInput {
    enum class Kind { pipe, file, devNull } kind = Kind::pipe;
    std::string path;  // for file

    static StandardInput pipe() { return {}; }
    static StandardInput file(std::string path) { return {Kind::file, std::move(path)}; }
    static StandardInput devNull() { return {Kind::devNull, {}}; }
};

// A child process: standard output through a pipe read by the test, standard error into a file.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const StandardInput& input,
                 const std::string& stderrPath) {
        // Writing to a child that has gone must fail with EPIPE, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envText;
        for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
        // Prepared before fork: only async-signal-safe calls happen in the child.
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        int stdinFd = -1;
        int stdinPipe[2] = {-1, -1};
        switch (input.kind) {
            case StandardInput::Kind::pipe:
                if (::pipe2(stdinPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
                stdinFd = stdinPipe[0];
                stdinWrite_ = stdinPipe[1];
                break;
            case StandardInput::Kind::file: stdinFd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC); break;
            case StandardInput::Kind::devNull: stdinFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); break;
        }
        int stdoutPipe[2];
        if (stdinFd < 0 || ::pipe2(stdoutPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot set up standard input/output");
        stdoutRead_ = stdoutPipe[0];
        const int errFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFd < 0) throw std::runtime_error("cannot create " + stderrPath);
        stderrPath_ = stderrPath;

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(stdinFd, STDIN_FILENO);
            ::dup2(stdoutPipe[1], STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(stdinFd);
        ::close(stdoutPipe[1]);
        ::close(errFd);
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }

    ~ChildProcess() {
        closeStandardInput();
        if (stdoutRead_ >= 0) ::close(stdoutRead_);
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(stdinWrite_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void closeStandardInput() {
        if (stdinWrite_ >= 0) ::close(stdinWrite_);
        stdinWrite_ = -1;
    }

    // The test stops reading the child's standard output.
    void closeStandardOutput() {
        if (stdoutRead_ >= 0) ::close(stdoutRead_);
        stdoutRead_ = -1;
    }

    // The next line of standard output without its line feed; nothing when the output ends or the
    // time runs out first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = 20s) {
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

    // Everything left on standard output until it ends (or the time runs out).
    std::string readToEnd(std::chrono::milliseconds limit = 20s) {
        const auto deadline = Clock::now() + limit;
        while (readMore(deadline)) {
        }
        std::string rest = std::move(pending_);
        pending_.clear();
        return rest;
    }

    // Exit status (128 + signal number for a signal), or nothing while still running after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 20s) {
        if (exitStatus_) return exitStatus_;
        const auto deadline = Clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitStatus_;
            }
            std::this_thread::sleep_for(2ms);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    std::string standardError() const { return testsupport::readFile(stderrPath_); }

private:
    // False at the end of the output or when the deadline passes.
    bool readMore(Clock::time_point deadline) {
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

    pid_t pid_ = -1;
    int stdinWrite_ = -1;
    int stdoutRead_ = -1;
    std::string stderrPath_;
    std::string pending_;
    std::optional<int> exitStatus_;
};

}  // namespace e2e
