// SPDX-License-Identifier: Apache-2.0
#pragma once
// The TextDropHelper executable run on a socket folder of its own, with a private home beside it,
// its standard output and error in files; killed and reaped on destruction if it is still running.

#include "Service/HelperClient.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TextDropHelper::testing {

class HelperProcess {
  public:
    HelperProcess(const std::filesystem::path& socketFolder, const std::filesystem::path& errorFile,
                  std::vector<std::string> arguments = {}, const std::filesystem::path& outputFile = "/dev/null",
                  std::optional<rlimit> descriptorLimit = std::nullopt)
        : socketPath_(socketFolder / std::string(helperServiceName)) {
        // A home and XDG folders of its own beside the socket folder, so that nothing reaches the real ones.
        const std::filesystem::path home = socketFolder.parent_path() / "home";
        std::filesystem::create_directories(home);
        const std::vector<std::pair<std::string, std::filesystem::path>> own{
            {"PALAVOX_HELPER_SOCKET_DIR", socketFolder}, {"HOME", home},
            {"XDG_CONFIG_HOME", home / ".config"},       {"XDG_DATA_HOME", home / ".local/share"},
            {"XDG_STATE_HOME", home / ".local/state"},   {"XDG_CACHE_HOME", home / ".cache"},
            {"XDG_RUNTIME_DIR", home / "run"},
        };
        std::vector<std::string> environment;
        for (const auto& [name, value] : own) environment.push_back(name + "=" + value.string());
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (std::none_of(own.begin(), own.end(), [&](const auto& set) { return set.first == name; })) {
                environment.emplace_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string program = TEXTDROPHELPER_EXECUTABLE;
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot start " + program);
        if (pid_ == 0) {
            // Only plain system calls here: the parent has other threads.
            const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (output < 0 || error < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) ::_exit(126);
            if (descriptorLimit && ::setrlimit(RLIMIT_NOFILE, &*descriptorLimit) != 0) ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~HelperProcess() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }

    // A client of the helper once it listens; none when it exits first or does not listen within
    // the time-out, which also bounds each call of the client. The default is a bound for a hung
    // helper, not a patience: a slow one on a loaded machine still comes up within it.
    std::unique_ptr<HelperClient> connectWhenListening(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                return std::make_unique<HelperClient>(socketPath_, timeout);
            } catch (const ServiceClientError&) {
                if (waitForExit(std::chrono::milliseconds(0))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return nullptr;
    }

    // The exit status, or none when the process is still running after the time-out (by default
    // a bound for a hung process).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            rusage usage{};
            if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                exited_ = true;
                peakResidentKiB_ = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // The most the process held resident, in KiB, once it has exited. The kernel counts what the
    // test process held when it started the child too, so start the child while that is small.
    long peakResidentKiB() const { return peakResidentKiB_; }

  private:
    std::filesystem::path socketPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    long peakResidentKiB_ = 0;
};

inline std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test that runs the helper on a socket folder of its own in a temporary folder, its standard
// error in a file there.
class HelperTest : public ::testing::Test {
  protected:
    // Starts the helper and waits (bounded) until it listens.
    std::unique_ptr<HelperClient> start(std::optional<rlimit> descriptorLimit = std::nullopt) {
        process = std::make_unique<HelperProcess>(socketFolder, temp / "stderr", std::vector<std::string>{},
                                                  "/dev/null", descriptorLimit);
        auto client = process->connectWhenListening();
        if (!client) ADD_FAILURE() << "the helper did not come up: " << contentsOf(temp / "stderr");
        return client;
    }

    testsupport::TempFolder temp;
    std::filesystem::path socketFolder = temp / "sockets";
    std::filesystem::path socketPath = socketFolder / "ltd.orvane.Lumenquill.TextDropHelper";
    std::unique_ptr<HelperProcess> process;
};

}  // namespace TextDropHelper::testing
