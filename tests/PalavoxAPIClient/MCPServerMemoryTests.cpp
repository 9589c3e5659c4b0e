// SPDX-License-Identifier: Apache-2.0
// The MCP server when memory runs out. This program replaces the global allocator with one that
// can be told to refuse every request past a budget of bytes, so that each request meets the end
// of memory at every stage of its handling: every request is still answered, with its id where
// it can be read, and serving goes on.

#include "PalavoxAPIClient/MCPServer.h"
#include "PosixIO/PosixIO.h"

#include "support/FakeAPIClient.h"
#include "support/TempFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MCPServeSupport.h"

namespace {

// While armed, allocations are taken from the budget and refused once it is spent, as when the
// process reaches its address-space limit: whatever is freed is not given back to it.
std::atomic<bool> armed{false};
std::atomic<std::size_t> budget{0};
std::atomic<std::size_t> spent{0};

void* allocate(std::size_t size, std::size_t alignment) {
    if (armed.load(std::memory_order_relaxed)) {
        const std::size_t total = spent.fetch_add(size, std::memory_order_relaxed) + size;
        if (total > budget.load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    void* block = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size == 0 ? 1 : size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

using PalavoxAPI::MCPServer;
using JSON = nlohmann::json;

// Arms the budget for the life of the object.
class Budget {
  public:
    explicit Budget(std::size_t bytes) {
        budget = bytes;
        spent = 0;
        armed = true;
    }
    ~Budget() { armed = false; }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
};

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

// A tool call whose arguments hold `count` members, each an empty object.
std::string manyMembers(int id, int count) {
    std::string members;
    for (int i = 0; i < count; ++i) members += (i == 0 ? "" : ",") + ("\"m" + std::to_string(i) + "\":{}");
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"no_such_tool","arguments":{)" + members + "}}}";
}

// A ping with `count` more members, each a one-element array.
std::string topLevelMembers(int id, int count) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping")";
    for (int i = 0; i < count; ++i) line += ",\"m" + std::to_string(i) + "\":[1]";
    return line + "}";
}

// A ping whose id is an object of `count` members.
std::string memberInTheId(int count) {
    std::string line = R"({"jsonrpc":"2.0","method":"ping","id":{)";
    for (int i = 0; i < count; ++i) line += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":[1]";
    return line + "}}";
}

JSON idOf(const std::string& request) { return JSON::parse(request)["id"]; }

// A tool call with one long text argument.
std::string longArgument(int id, std::size_t length) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"no_such_tool","arguments":{"id":")" +
           std::string(length, 'x') + "\"}}}";
}

struct Outcome {
    std::vector<std::string> replies;
    bool escaped = false;  // an exception left serve()
};

// Serves `input` to `output` with every allocation of serve() taken from `bytes`: whether an
// exception escaped it.
bool escapesWithin(const MCPServer& server, int input, int output, std::size_t bytes) {
    asio::io_context context;
    std::exception_ptr failure;
    // The budget holds for serve() alone, not for the spawning around it.
    auto serving = server.serve(input, output, 1 << 20);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            Budget limit(bytes);
            co_await std::move(serving);
        },
        [&](std::exception_ptr error) { failure = error; });
    context.run();
    return failure != nullptr;
}

// Serves `script` from a regular file with every allocation of serve() taken from `bytes`.
Outcome serveWithin(const MCPServer& server, const mcpserve::TempDir& dir, const std::string& script,
                    std::size_t bytes) {
    const std::string inputPath = dir.file("in");
    const std::string outputPath = dir.file("out");
    std::ofstream(inputPath, std::ios::binary) << script;
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Outcome outcome;
    outcome.escaped = escapesWithin(server, input, output, bytes);
    ::close(input);
    ::close(output);
    std::istringstream written(testsupport::readFile(outputPath));
    for (std::string line; std::getline(written, line);) outcome.replies.push_back(line);
    return outcome;
}

// Whether `reply` answers request `id` as `expected` does, or refuses it for lack of memory with
// its id or null.
bool answers(const std::string& reply, const std::string& expected, int id) {
    if (reply == expected) return true;
    const JSON parsed = JSON::parse(reply, nullptr, false);
    return parsed.is_object() && parsed.value("jsonrpc", "") == "2.0" &&
           parsed.value("error", JSON()) == JSON{{"code", -32603}, {"message", "Internal error"}} &&
           (parsed["id"] == id || parsed["id"].is_null());
}

std::string pingReply(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

// What serving `script` allocates in all, with no budget.
std::size_t bytesNeeded(const MCPServer& server, const mcpserve::TempDir& dir, const std::string& script) {
    serveWithin(server, dir, script, static_cast<std::size_t>(-1));
    return spent;
}

struct MemoryCase {
    const char* name;
    std::string request;  // between pings 1 and 3
    JSON id;              // the request's
};

class ServeWithinABudget : public ::testing::TestWithParam<MemoryCase> {
  protected:
    std::shared_ptr<testsupport::FakeAPIClient> fake = std::make_shared<testsupport::FakeAPIClient>();
    MCPServer server{fake, "1.39"};
    mcpserve::TempDir dir;
};

TEST_P(ServeWithinABudget, AnswersEveryRequestWhereverMemoryEnds) {
    // The tools called are not in the table, so the whole request is read but nothing is asked of
    // the application.
    const std::string script = ping(1) + "\n" + GetParam().request + "\n" + ping(3) + "\n";
    const std::size_t needed = bytesNeeded(server, dir, script);
    constexpr std::size_t steps = 48;
    for (std::size_t step = 0; step <= steps; ++step) {
        const std::size_t bytes = needed * step / steps;
        const Outcome outcome = serveWithin(server, dir, script, bytes);
        SCOPED_TRACE("budget " + std::to_string(bytes) + " of " + std::to_string(needed));
        ASSERT_FALSE(outcome.escaped);
        ASSERT_EQ(outcome.replies.size(), 3u);
        EXPECT_TRUE(answers(outcome.replies[0], pingReply(1), 1)) << outcome.replies[0];
        // The request itself: answered with its id, or refused for lack of memory with its id or
        // null; with all the memory it needs, answered as it would be anyway.
        const JSON second = JSON::parse(outcome.replies[1], nullptr, false);
        // A line over the bound is refused as unreadable whatever the memory.
        const bool refused = second.is_object() && second.contains("error") &&
                             (second["error"]["code"] == -32603 || second["error"]["code"] == -32700);
        EXPECT_TRUE(second.is_object() && (second["id"] == GetParam().id || (refused && second["id"].is_null())))
            << outcome.replies[1];
        if (step == steps) {
            EXPECT_EQ(second["id"], GetParam().id) << outcome.replies[1];
        }
        EXPECT_TRUE(answers(outcome.replies[2], pingReply(3), 3)) << outcome.replies[2];
    }
}

// Members in the arguments, in the request itself and in its id, and a long text.
// A wait for input that memory cannot set up: reading goes on with plain blocking reads.
TEST(ServeWithinABudgetFromAPipe, AWaitThatCannotBeSetUpFallsBackToBlockingReads) {
    MCPServer server{std::make_shared<testsupport::FakeAPIClient>(), "1.39"};
    mcpserve::TempDir dir;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{4096}, static_cast<std::size_t>(-1)}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_TRUE(PalavoxAPI::writeAll(ends[1], ping(1) + "\n" + ping(2) + "\n"));
        ::close(ends[1]);
        // The first look finds nothing ready, so the wait goes through the reactor.
        auto looks = std::make_shared<int>(0);
        const MCPServer watched = server.withInputCalls(
            {[](int fd, void* data, std::size_t size) -> long { return ::read(fd, data, size); },
             [looks](int fd, short events, int timeout) {
                 if ((*looks)++ == 0) return 0;
                 pollfd entry{fd, events, 0};
                 return ::poll(&entry, 1, timeout);
             }});
        const std::string outputPath = dir.file("out");
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool escaped = escapesWithin(watched, ends[0], output, bytes);
        ::close(ends[0]);
        ::close(output);
        EXPECT_FALSE(escaped);
        std::istringstream written(testsupport::readFile(outputPath));
        int id = 0;
        for (std::string line; std::getline(written, line);) {
            ++id;
            EXPECT_TRUE(answers(line, pingReply(id), id)) << line;
        }
        EXPECT_EQ(id, 2) << "budget " << bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, ServeWithinABudget,
                         ::testing::Values(MemoryCase{"manyMembers", manyMembers(2, 24000), 2},
                                           MemoryCase{"manyTopLevelMembers", topLevelMembers(2, 24000), 2},
                                           MemoryCase{"manyMembersInTheId", memberInTheId(24000),
                                                      idOf(memberInTheId(24000))},
                                           MemoryCase{"aLongArgument", longArgument(2, 256 * 1024), 2},
                                           MemoryCase{"overTheLineBound", longArgument(2, 1 << 20), 2}),
                         [](const ::testing::TestParamInfo<MemoryCase>& entry) { return std::string(entry.param.name); });

}  // namespace
