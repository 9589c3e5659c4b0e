// SPDX-License-Identifier: Apache-2.0
#pragma once
// Running the MCP line transport in tests: a private folder, serve() on its own thread, a file
// served whole, and a burst of pings whose replies are checked in order as they arrive.

#include "PalavoxAPIClient/MCPServer.h"
#include "PosixIO/PosixIO.h"

#include "support/RunSync.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace mcpserve {

using namespace std::chrono_literals;
using PalavoxAPI::MCPServer;
using testsupport::runSync;

inline const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/mcp-transport-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs serve() on its own thread; the caller feeds the input meanwhile.
class BackgroundServe {
  public:
    BackgroundServe(const MCPServer& server, int input, int output)
        : done_(std::async(std::launch::async, [server, input, output] { runSync(server.serve(input, output)); })) {}
    // Whether serve returned within the bound.
    bool finished(std::chrono::seconds limit = 20s) { return done_.wait_for(limit) == std::future_status::ready; }
    ~BackgroundServe() {
        if (!finished()) {
            ADD_FAILURE() << "serve did not return";
            std::abort();  // a hung server thread cannot be joined
        }
    }

  private:
    std::future<void> done_;
};

// Serves `script` from a regular file (read in whole chunks) with `lineLimit`; everything written.
inline std::string serveFile(const MCPServer& server, const TempDir& dir, const std::string& script,
                             std::size_t lineLimit = MCPServer::maxLineLength) {
    const std::string inputPath = dir.file("in");
    std::ofstream(inputPath, std::ios::binary) << script;
    const std::string outputPath = dir.file("out");
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    runSync(server.serve(input, output, lineLimit));
    ::close(input);
    ::close(output);
    return testsupport::readFile(outputPath);
}

// Reads reply lines from a pipe on its own thread and checks each against the expected id sequence
// as it arrives, holding no more than one line.
class ReplyChecker {
  public:
    explicit ReplyChecker(int fd)
        : thread_([this, fd] {
              std::string partial;
              char chunk[65536];
              for (;;) {
                  const ssize_t n = ::read(fd, chunk, sizeof chunk);
                  if (n < 0 && errno == EINTR) continue;
                  if (n <= 0) break;
                  partial.append(chunk, static_cast<std::size_t>(n));
                  std::size_t lineEnd;
                  while ((lineEnd = partial.find('\n')) != std::string::npos) {
                      const std::string expected =
                          R"({"id":)" + std::to_string(lines) + R"(,"jsonrpc":"2.0","result":{}})";
                      if (partial.compare(0, lineEnd, expected) != 0) ++mismatches;
                      ++lines;
                      partial.erase(0, lineEnd + 1);
                  }
              }
              leftover = partial.size();
          }) {}
    void join() { thread_.join(); }

    std::size_t lines = 0;
    std::size_t mismatches = 0;
    std::size_t leftover = 0;

  private:
    std::thread thread_;
};

struct BurstOutcome {
    std::size_t lines = 0;
    std::size_t mismatches = 0;
    std::size_t leftover = 0;
};

// `count` pings with ids 0, 1, ... written in one burst on a pipe while serve() answers into a
// non-blocking pipe whose reader is not ready for every reply at once: the writer must wait, not fail.
inline BurstOutcome serveBurst(const MCPServer& server, int count) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    ::fcntl(output[1], F_SETFL, ::fcntl(output[1], F_GETFL) | O_NONBLOCK);

    ReplyChecker checker(output[0]);
    std::thread writer([&] {
        std::string batch;
        for (int i = 0; i < count; ++i) {
            batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                     R"(,"method":"ping"})"
                     "\n";
            if (batch.size() > 50000 || i + 1 == count) {
                PalavoxAPI::writeAll(input[1], batch);
                batch.clear();
            }
        }
        ::close(input[1]);
    });
    runSync(server.serve(input[0], output[1]));
    writer.join();
    ::close(output[1]);
    checker.join();
    ::close(input[0]);
    ::close(output[0]);
    return {checker.lines, checker.mismatches, checker.leftover};
}

// serveBurst answers every one of the `count` pings, in order, and leaves nothing half written.
inline void expectBurstAnsweredInOrder(const MCPServer& server, int count) {
    const auto outcome = serveBurst(server, count);
    EXPECT_EQ(outcome.lines, static_cast<std::size_t>(count));
    EXPECT_EQ(outcome.mismatches, 0u);
    EXPECT_EQ(outcome.leftover, 0u);
}

}  // namespace mcpserve
