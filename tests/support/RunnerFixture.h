// SPDX-License-Identifier: Apache-2.0
#pragma once
// A command runner over a fake application on a virtual clock, with everything it writes
// collected: each message on its own, the progress text, and both together the way the command
// line's standard error gets them (a line feed after every message, none after progress).

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TextTable.h"

#include "support/FakeAPIClient.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class RunnerFixture : public ::testing::Test {
  protected:
    std::shared_ptr<FakeAPIClient> app = std::make_shared<FakeAPIClient>();
    VirtualClock clock;
    std::vector<std::string> messages;
    std::string progress;
    std::string standardError;
    PalavoxAPI::CommandRunner::Delay retryDelay = std::chrono::milliseconds(250);
    PalavoxAPI::TimeZone timeZone = PalavoxAPI::currentTimeZone();
    // Read when the runner asks, so a test may change it between runs.
    bool onTerminal = false;

    PalavoxAPI::CommandRunner runner() {
        return PalavoxAPI::CommandRunner(
                   app,
                   [this](const std::string& text) {
                       messages.push_back(text);
                       standardError += text + "\n";
                   },
                   [this](const std::string& text) {
                       progress += text;
                       standardError += text;
                   },
                   retryDelay, timeZone, [this] { return onTerminal; })
            .withTimekeeper(clock.timekeeper());
    }
};

}  // namespace testsupport
