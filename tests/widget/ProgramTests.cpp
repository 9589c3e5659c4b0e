// SPDX-License-Identifier: Apache-2.0
// The built Deskglance program: what it writes and how it ends.

#include "Deskglance/MacOSViews.h"
#include "WidgetUI/JSON.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace WidgetUI;
using namespace Deskglance;

namespace {

struct RunResult {
    // Stays -1 when popen fails or when the program did not exit normally, for example when it was
    // killed by a signal.
    int exitStatus = -1;
    std::string output;
};

// `redirections` decide what the pipe collects: standard output unless they say otherwise.
RunResult run(const std::string& arguments, const std::string& redirections = "2>/dev/null") {
    RunResult result;
    // The command goes through the shell, so `redirections` use shell syntax; DESKGLANCE_PATH is
    // the built program's path, supplied at compile time.
    FILE* pipe = popen((std::string(DESKGLANCE_PATH) + " " + arguments + " " + redirections).c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Reads until fread returns 0 and appends only the n bytes actually read, so output larger
    // than the buffer is kept whole.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, which WIFEXITED and WEXITSTATUS decode into the program's exit
    // code.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(DeskglanceProgram, WritesBothFamiliesAsJSON) {
    const auto result = run("");
    ASSERT_EQ(result.exitStatus, 0);
    // parse throws on output that is not JSON, which fails the test.
    const auto document = nlohmann::ordered_json::parse(result.output);
    EXPECT_EQ(document["bundleIdentifier"], "ltd.orvane.Lumenquill.Deskglance");
    ASSERT_EQ(document["widgets"].size(), 1u);
    const auto& widget = document["widgets"][0];
    EXPECT_EQ(widget["kind"], "MacOSRecordWidget");
    EXPECT_EQ(widget["displayName"], "Palavox");
    EXPECT_EQ(widget["description"], "Start recording or import a file in Palavox");
    EXPECT_EQ(widget["supportedFamilies"], nlohmann::ordered_json::parse(R"(["systemSmall","systemMedium"])"));
    EXPECT_EQ(widget["timelines"]["systemSmall"]["reloadPolicy"], "never");
    // Each family's first timeline entry must match the JSON of the same view built in this
    // process.
    EXPECT_EQ(widget["timelines"]["systemSmall"]["entries"][0], toJSON(MacOSActionsSmallView{}.body()));
    EXPECT_EQ(widget["timelines"]["systemMedium"]["entries"][0], toJSON(MacOSActionsMediumView{}.body()));
    EXPECT_EQ(widget["timelines"]["systemMedium"]["entries"].size(), 1u);
}

TEST(DeskglanceProgram, UnknownArgumentIsAUsageError) {
    EXPECT_EQ(run("--bogus").exitStatus, 64);
    EXPECT_EQ(run("--help").exitStatus, 0);
}

// Help that cannot be written is a failure, told on standard error, as the other programs tell it.
TEST(DeskglanceProgram, HelpThatCannotBeWrittenIsAnError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    for (const char* flag : {"--help", "-h"}) {
        // The shell applies redirections left to right: 2>&1 points standard error at the pipe,
        // then >/dev/full moves only standard output. The pipe therefore collects only the error
        // message, and every write to standard output fails.
        const auto result = run(flag, "2>&1 >/dev/full");
        EXPECT_EQ(result.exitStatus, 1) << flag;
        EXPECT_EQ(result.output, "Deskglance: Cannot write to standard output: No space left on device\n") << flag;
    }
}

}  // namespace
