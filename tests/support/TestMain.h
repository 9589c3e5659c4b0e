// SPDX-License-Identifier: Apache-2.0
#pragma once
// The test main's body, for the one test executable that checks the private home itself.

namespace testsupport {

// Makes the private home (PrivateHome::enter), then runs the tests; with
// `skipWithoutPrivateHome`, skips every test where the home cannot be made private.
int runTests(int argc, char** argv, bool skipWithoutPrivateHome);

}  // namespace testsupport
