// SPDX-License-Identifier: Apache-2.0
#pragma once
// Running the real palavox against a stand-in, piped or on a pseudo-terminal.

#include "support/ProcessHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace clitest {

using testsupport::ProcessResult;
using testsupport::StandinProcess;

inline const std::filesystem::path palavox = PALAVOX_EXECUTABLE;
inline const std::filesystem::path standin = PALAVOX_STANDIN_EXECUTABLE;

// Recordings of the stand-in's demo library.
inline const std::string syncId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001";  // two summaries
inline const std::string memoId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0002";  // none

// A socket nobody serves: a command that tried to connect would end with status 2. Help lines
// are not wrapped.
inline const std::map<std::string, std::string> unreachable = {{"PALAVOX_SOCKET", "/nonexistent/palavox-api.sock"},
                                                               {"COLUMNS", "400"}};

inline std::map<std::string, std::string> environmentFor(const StandinProcess& app) {
    auto environment = app.clientEnvironment();
    environment["TZ"] = "Europe/Berlin";
    return environment;
}

inline ProcessResult piped(const std::map<std::string, std::string>& environment, std::vector<std::string> arguments) {
    return testsupport::runProcess(palavox, {.arguments = std::move(arguments), .environment = environment});
}

inline ProcessResult piped(const StandinProcess& app, std::vector<std::string> arguments) {
    return piped(environmentFor(app), std::move(arguments));
}

// Standard output of a piped run that is expected to succeed.
inline std::string outputOf(const StandinProcess& app, std::vector<std::string> arguments) {
    const auto result = piped(app, std::move(arguments));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return result.standardOutput;
}

// A run that ended with `status`, said what `error` matches on standard error and wrote nothing
// on standard output.
inline void expectFailure(const ProcessResult& result, int status,
                          const ::testing::Matcher<const std::string&>& error) {
    EXPECT_EQ(result.exitCode, status) << result.standardError;
    EXPECT_THAT(result.standardError, error);
    EXPECT_EQ(result.standardOutput, "");
}

// Standard output and error merged, with the terminal's carriage returns taken out.
inline std::string onTerminal(const StandinProcess& app, std::vector<std::string> arguments, int expectedStatus = 0) {
    const auto result = testsupport::runProcess(
        palavox, {.arguments = std::move(arguments), .environment = environmentFor(app), .pseudoTerminal = true});
    EXPECT_EQ(result.exitCode, expectedStatus) << result.standardOutput;
    std::string text = result.standardOutput;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

inline std::string linesOf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace clitest
