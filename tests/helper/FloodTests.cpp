// SPDX-License-Identifier: Apache-2.0
// The TextDropHelper executable against hostile peers at full size: a crowd of connections that
// announce the largest message and send nothing more. Callers are served all the while.

#include "HelperProcess.h"
#include "support/TempFolder.h"

#include "Service/HelperClient.h"
#include "Transport/ServiceSocket.h"

#include <gmock/gmock.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::TempFolder;

class FloodTest : public ::testing::Test {
  protected:
    // Starts the helper and waits (bounded) until it answers.
    bool start() {
        process = std::make_unique<HelperProcess>(socketFolder, temp / "stderr");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                HelperClient(socketPath, 10s).status();
                return true;
            } catch (const ServiceClientError&) {
                if (process->waitForExit(0ms)) break;
                std::this_thread::sleep_for(10ms);
            }
        }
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

    TempFolder temp;
    std::filesystem::path socketFolder = temp / "sockets";
    std::filesystem::path socketPath = socketFolder / "ltd.orvane.Lumenquill.TextDropHelper";
    std::unique_ptr<HelperProcess> process;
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

}  // namespace
}  // namespace TextDropHelper::testing
