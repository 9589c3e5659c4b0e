// SPDX-License-Identifier: Apache-2.0
// The TextDropHelper executable against hostile peers at full size: a crowd of connections that
// announce the largest message and send nothing more, and one message of the largest length made
// of millions of values. Callers are served all the while, and the helper's memory stays bounded.

#include "HelperProcess.h"
#include "RawFrames.h"
#include "support/NamedCase.h"
#include "support/WaitUntil.h"

#include "Service/HelperClient.h"
#include "Transport/Framing.h"
#include "Transport/ServiceSocket.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::operator<<;

// Well above what the helper needs (sanitizer builds included), far below what a document of
// millions of values built whole would take.
constexpr long memoryBoundKiB = 200 * 1024;

// Whether the helper runs on the allocator it ships with: a sanitizer's allocator holds freed
// blocks back for a while, so large messages in turn add up there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool shippedAllocator = false;
#else
constexpr bool shippedAllocator = true;
#endif

// Whether the peer has read all that was sent on a connection, or has hung up.
bool takenOrHungUp(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) == 1) return true;
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

class FloodTest : public HelperTest {
  protected:
    // Starts the helper and waits (bounded) until it answers.
    bool start() {
        auto client = HelperTest::start();
        if (!client) return false;
        if (client->status().message.rfind("helper status: ", 0) == 0) return true;
        ADD_FAILURE() << "the helper did not come up: " << contentsOf(temp / "stderr");
        return false;
    }

    // How many of `calls` status calls, each on a new connection, are answered.
    int answeredCalls(int calls) {
        int answered = 0;
        for (int i = 0; i < calls; ++i) {
            try {
                if (HelperClient(socketPath, 10s).status().message.rfind("helper status: ", 0) == 0) ++answered;
            } catch (const ServiceClientError&) {}
        }
        return answered;
    }
};

TEST_F(FloodTest, PeersThatSendOnlyALengthLeaveRoomForCalls) {
    ServiceSocket::raiseDescriptorLimit();
    ASSERT_TRUE(start());
    // Four bytes each, announcing the largest message: 4 KiB in all.
    std::vector<int> peers;
    for (int i = 0; i < 1024; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0) << "connection " << i;
        peers.push_back(fd);
        ASSERT_EQ(::send(fd, "\x01\x00\x00\x00", 4, MSG_NOSIGNAL), 4);
    }
    const int answered = answeredCalls(20);
    std::cout << "calls answered during the flood: " << answered << " of 20\n";
    EXPECT_EQ(answered, 20);
    for (int fd : peers) ::close(fd);
}

// Peers that each send the length of a message and all of it but the last byte, then wait.
struct HeldMessages {
    const char* name;
    int peers;
    std::size_t length;
};

class HeldMessagesTest : public FloodTest, public ::testing::WithParamInterface<HeldMessages> {};

TEST_P(HeldMessagesTest, LeaveRoomForCalls) {
    ASSERT_TRUE(start());
    const auto& held = GetParam();
    const std::string part = rawFrame(std::string(held.length, ' ')).substr(0, 4 + held.length - 1);
    std::vector<int> peers;
    for (int i = 0; i < held.peers; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
    // Wait (bounded) until the helper has taken what each sent, or hung up on it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::all_of(peers.begin(), peers.end(), takenOrHungUp); }));
    const int answered = answeredCalls(25);
    std::cout << "calls answered while " << held.peers << " messages of " << held.length
              << " bytes are held: " << answered << " of 25\n";
    EXPECT_EQ(answered, 25);
    for (int fd : peers) ::close(fd);
}

// Together they would fill the buffer limit to the brim.
INSTANTIATE_TEST_SUITE_P(FullSize, HeldMessagesTest,
                         ::testing::Values(HeldMessages{"sixteenOf4MiB", 16, 4 * 1024 * 1024},
                                           HeldMessages{"sixtyFourOf1MiB", 64, 1024 * 1024 + 1}),
                         testsupport::caseName);

// Peers that each send a message of the largest length, three times over, at the same time.
struct LargeMessages {
    const char* name;
    int peers;
    std::string head;
    char filler;
    std::string tail;
};

class LargeMessagesTest : public FloodTest, public ::testing::WithParamInterface<LargeMessages> {};

TEST_P(LargeMessagesTest, AreDecodedWithinTheMemoryBound) {
    // Started before the test builds anything large: the peak the kernel reports for the child
    // includes what this process held when it forked.
    ASSERT_TRUE(start());
    const auto& large = GetParam();
    const std::string frame = rawFrame(
        large.head + std::string(Framing::maximumLength - large.head.size() - large.tail.size(), large.filler) +
        large.tail);
    std::vector<std::thread> senders;
    for (int i = 0; i < large.peers; ++i) {
        senders.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                const int fd = ServiceSocket::connectTo(socketPath);
                if (fd < 0) return;
                ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                // The reply or the end of the connection.
                pollfd entry{fd, POLLIN, 0};
                ::poll(&entry, 1, 60000);
                ::close(fd);
            }
        });
    }
    // Calls are served meanwhile (the longest wait is shown, not asserted).
    auto longest = std::chrono::steady_clock::duration::zero();
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const auto before = std::chrono::steady_clock::now();
        answered += answeredCalls(1);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(answered, 20);
    std::cout << "the longest call among the large messages took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";

    ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
    ASSERT_EQ(process->waitForExit(), 0);
    std::cout << "peak resident memory of the helper: " << process->peakResidentKiB() << " KiB\n";
    if (shippedAllocator) {
        EXPECT_LT(process->peakResidentKiB(), memoryBoundKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FullSize, LargeMessagesTest,
    ::testing::Values(LargeMessages{"fourNumbers", 4, R"({"id":1,"selector":"statusWithReply:","arguments":[)", '1',
                                    "]}"},
                      LargeMessages{"threeInserts", 3,
                                    R"({"id":1,"selector":"insert:targetPID:smartSpacing:autoCapitalize:reply:",)"
                                    R"("arguments":[")",
                                    'a', R"(",0,true,true]})"}),
    testsupport::caseName);

TEST_F(FloodTest, AMessageOfMillionsOfValuesIsRefusedWithinTheMemoryBound) {
    // Started before the test builds anything large: the peak the kernel reports for the child
    // includes what this process held when it forked.
    ASSERT_TRUE(start());
    // A call of the right shape that carries, under a key the call does not use, empty arrays up
    // to the largest length.
    const std::string head = R"({"id":1,"selector":"statusWithReply:","arguments":[],"padding":[[])";
    const std::string tail = "]}";
    std::string body = head;
    const std::size_t arrays = (Framing::maximumLength - head.size() - tail.size()) / 3;
    body.reserve(Framing::maximumLength);
    for (std::size_t i = 0; i < arrays; ++i) body += ",[]";
    body += tail;
    ASSERT_LE(body.size(), Framing::maximumLength);
    const auto length = static_cast<std::uint32_t>(body.size());
    const std::string frame = std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                          static_cast<char>(length >> 8), static_cast<char>(length)} +
                              body;
    body = {};

    const int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    std::thread sender([&] { ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL); });
    sender.join();
    // The helper has taken the whole message: another caller is served meanwhile (the time is
    // shown, not asserted).
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(answeredCalls(1), 1);
    std::cout
        << "a call right after the message took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count()
        << " ms\n";
    // The service hangs up without a reply, as on any message it cannot take.
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    const bool replied = ::poll(&entry, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) > 0;
    ::close(fd);
    EXPECT_FALSE(replied);

    ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
    ASSERT_EQ(process->waitForExit(), 0);
    std::cout << "peak resident memory of the helper: " << process->peakResidentKiB() << " KiB\n";
    EXPECT_LT(process->peakResidentKiB(), memoryBoundKiB);
}

}  // namespace
}  // namespace TextDropHelper::testing
