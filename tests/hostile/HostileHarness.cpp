// SPDX-License-Identifier: Apache-2.0
#include "HostileHarness.h"

#include "support/PrivateHome.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hostile {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The kernel's high-water mark of the process's resident memory (VmHWM), in KiB; 0 once it has
// exited. wait4 cannot serve here: its peak also counts the memory of the test process, which the
// child shared until its exec.
long residentHighWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Child

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment) {
    // A child that stops reading its input must fail our writes with EPIPE, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    for (const auto& [name, value] : testsupport::PrivateHome::instance().environment()) merged[name] = value;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps up to 256 MiB of freed memory out of reuse by default, which would
    // count as the child's own growth; a small quarantine leaves the peak to what the child holds.
    std::string& asanOptions = merged["ASAN_OPTIONS"];
    asanOptions += (asanOptions.empty() ? "" : ":") + std::string("quarantine_size_mb=16");
#endif
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envTexts, argTexts{program.string()};
    for (const auto& [name, value] : merged) envTexts.push_back(name + "=" + value);
    argTexts.insert(argTexts.end(), arguments.begin(), arguments.end());
    auto argv = pointers(argTexts);
    auto envp = pointers(envTexts);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with default signal handling, whatever the test process does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(spawned)));
    }
    setNonBlocking(input_);
    setNonBlocking(output_);
    setNonBlocking(error_);
}

Child::~Child() {
    for (int fd : {input_, output_, error_}) {
        if (fd >= 0) ::close(fd);
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::sendSignal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

void Child::closeStandardOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

Ending Child::finish(std::string_view input, std::chrono::milliseconds timeout) {
    Ending ending;
    const auto deadline = Clock::now() + timeout;
    testsupport::StreamPump streams(input_, output_, error_, input);
    input_ = output_ = error_ = -1;
    while (streams.open()) {
        // Short waits: the memory peak is sampled between them.
        if (!streams.pumpBefore(deadline, std::chrono::milliseconds(5))) {
            ending.timedOut = true;
            break;
        }
        ending.maxRSSKiB = std::max(ending.maxRSSKiB, residentHighWaterKiB(pid_));
    }
    streams.closeAll();
    ending.standardOutput = std::move(streams.standardOutput);
    ending.standardError = std::move(streams.standardError);

    // Both outputs closed: the child is ending. Give it until the deadline, then kill it.
    int status = 0;
    bool killed = false;
    for (;;) {
        if (ending.timedOut && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        ending.maxRSSKiB = std::max(ending.maxRSSKiB, residentHighWaterKiB(pid_));
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) break;
        if (reaped < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (Clock::now() >= deadline) ending.timedOut = true;
        std::this_thread::sleep_for(1ms);
    }
    pid_ = -1;
    if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

}  // namespace hostile
