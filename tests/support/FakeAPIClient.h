// SPDX-License-Identifier: Apache-2.0
#pragma once
// The scripted APIClientProtocol for operation tests (see ScriptedAPIClient.h): an unscripted call
// also fails the test.

#include "support/ScriptedAPIClient.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class FakeAPIClient : public ScriptedAPIClient {
  protected:
    void unscripted(const std::string& message) override { ADD_FAILURE() << message; }
};

}  // namespace testsupport
