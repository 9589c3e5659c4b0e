// SPDX-License-Identifier: Apache-2.0
// The main of every GoogleTest executable: the test process, and every program it runs, get a
// private home (PrivateHome.h) before anything else happens.

#include "support/TestMain.h"

#include "support/PrivateHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

namespace {

// Where the home cannot be made private, nothing runs: a test would reach the real home.
class SkipWithoutPrivateHome : public ::testing::Environment {
  public:
    explicit SkipWithoutPrivateHome(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override { GTEST_SKIP() << "no private home for the programs the tests run: " << reason_; }

  private:
    std::string reason_;
};

}  // namespace

int runTests(int argc, char** argv, bool skipWithoutPrivateHome) {
    const PrivateHome& home = PrivateHome::enter();
    ::testing::InitGoogleMock(&argc, argv);
    if (skipWithoutPrivateHome && !home.real()) {
        ::testing::AddGlobalTestEnvironment(new SkipWithoutPrivateHome(home.whyNotReal()));
    }
    return RUN_ALL_TESTS();
}

}  // namespace testsupport

#ifndef PALAVOX_TEST_MAIN_OF_ITS_OWN
int main(int argc, char** argv) { return testsupport::runTests(argc, argv, true); }
#endif
