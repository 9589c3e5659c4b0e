// SPDX-License-Identifier: Apache-2.0
// The built Deskglance program: what it writes and how it ends.

#include "Deskglance/MacOSViews.h"
#include "WidgetUI/JSON.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

using namespace WidgetUI;
using namespace Deskglance;

namespace {

struct RunResult {
    int exitStatus = -1;
    std::string output;
};

RunResult run(const std::string& arguments) {
    RunResult result;
    FILE* pipe = popen((std::string(DESKGLANCE_PATH) + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(DeskglanceProgram, WritesBothFamiliesAsJSON) {
    const auto result = run("");
    ASSERT_EQ(result.exitStatus, 0);
    const auto document = nlohmann::ordered_json::parse(result.output);
    EXPECT_EQ(document["bundleIdentifier"], "ltd.orvane.Lumenquill.Deskglance");
    ASSERT_EQ(document["widgets"].size(), 1u);
    const auto& widget = document["widgets"][0];
    EXPECT_EQ(widget["kind"], "MacOSRecordWidget");
    EXPECT_EQ(widget["displayName"], "Palavox");
    EXPECT_EQ(widget["description"], "Start recording or import a file in Palavox");
    EXPECT_EQ(widget["supportedFamilies"], nlohmann::ordered_json::parse(R"(["systemSmall","systemMedium"])"));
    EXPECT_EQ(widget["timelines"]["systemSmall"]["reloadPolicy"], "never");
    EXPECT_EQ(widget["timelines"]["systemSmall"]["entries"][0], toJSON(MacOSActionsSmallView{}.body()));
    EXPECT_EQ(widget["timelines"]["systemMedium"]["entries"][0], toJSON(MacOSActionsMediumView{}.body()));
    EXPECT_EQ(widget["timelines"]["systemMedium"]["entries"].size(), 1u);
}

TEST(DeskglanceProgram, UnknownArgumentIsAUsageError) {
    EXPECT_EQ(run("--bogus").exitStatus, 64);
    EXPECT_EQ(run("--help").exitStatus, 0);
}

}  // namespace
