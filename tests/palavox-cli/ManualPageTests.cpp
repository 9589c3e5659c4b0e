// SPDX-License-Identifier: Apache-2.0
// The installed manual pages as the build wrote them: each renders without a groff warning, and
// palavox(1) is the page of today's command tree, with every command, MCP tool and exit status.

#include "Palavox.h"
#include "PalavoxAPIClient/MCPServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using testing::HasSubstr;

// Pages are section-1 files in PALAVOX_MANUAL_FOLDER, so "palavox-standin" maps to
// "<folder>/palavox-standin.1".
std::string pagePath(const std::string& name) { return std::string(PALAVOX_MANUAL_FOLDER) + "/" + name + ".1"; }

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string rather
// than an error, so callers either assert it is non-empty or compare it with an expected text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a command prints on both streams, and whether it exited with status 0.
std::pair<bool, std::string> run(const std::string& command) {
    std::string output;
    // The appended "2>&1" sends the command's standard error into the same pipe, so warnings go
    // into the returned text along with normal output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {false, "cannot run " + command};
    std::array<char, 4096> buffer{};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), count);
    // pclose gives the wait status; a child killed by a signal has WIFEXITED false, so it counts
    // as a failure just like a nonzero exit.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

class InstalledPageTest : public testing::TestWithParam<std::string> {};

TEST_P(InstalledPageTest, RendersWithoutAnyWarning) {
    // Without groff on the machine the page cannot be checked, so the test is skipped instead of
    // failing.
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const auto path = pagePath(GetParam());
    ASSERT_FALSE(fileText(path).empty()) << path;
    // -ww enables all warnings and -z throws away the formatted output, so any text left in the
    // output is a diagnostic; the path is single-quoted for the shell.
    const auto [succeeded, output] = run("groff -man -ww -z '" + path + "'");
    EXPECT_TRUE(succeeded) << output;
    EXPECT_EQ(output, "") << path;
}

// The way Debian's package checks read a page: man-db's formatter at 80 columns, UTF-8 output.
TEST_P(InstalledPageTest, FormatsWithoutAnyWarningFromMan) {
    // Skipped when no man command is on the PATH.
    if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
    const auto [succeeded, output] =
        run("LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '" + pagePath(GetParam()) +
            "' >/dev/null");
    EXPECT_TRUE(succeeded) << output;
    EXPECT_EQ(output, "") << GetParam();
}

TEST_P(InstalledPageTest, NamesItsProgramInTheWhatisLine) {
    const auto page = fileText(pagePath(GetParam()));
    std::string name;
    // A hyphen in the program name is written "\-" in roff, so "palavox-standin" must appear as
    // "palavox\-standin", followed by " \- " before the description.
    for (char c : GetParam()) name += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_THAT(page, HasSubstr(".SH NAME\n" + name + " \\- ")) << GetParam();
}

// The name generator turns each '-' into '_' because parameterized test names may not contain
// hyphens, e.g. "palavox-standin" becomes "palavox_standin".
INSTANTIATE_TEST_SUITE_P(Pages, InstalledPageTest,
                         testing::Values("palavox", "palavox-standin", "TextDropHelper", "Deskglance"),
                         [](const auto& page) {
                             std::string name;
                             for (char c : page.param) name += c == '-' ? '_' : c;
                             return name;
                         });

// Byte-for-byte equality with the text generated from the current command tree, so any change to
// commands or help strings fails until the installed page is rebuilt.
TEST(PalavoxManualPage, IsThePageOfTheCurrentCommandTree) {
    EXPECT_EQ(fileText(pagePath("palavox")), Palavox::manualPage());
}

// Walks the tree depth-first, building paths such as "palavox <group> <sub>", and requires each
// path as a roff-escaped .SS heading; count totals every nested command, not just the top level.
void expectCommandsIn(const std::string& page, const ArgumentParser::Command& command, const std::string& path,
                      std::size_t& count) {
    for (const auto* subcommand : command.subcommands()) {
        const auto subpath = path + " " + subcommand->name;
        EXPECT_THAT(page, HasSubstr(".SS \"" + ArgumentParser::roffText(subpath) + "\"\n")) << subpath;
        ++count;
        expectCommandsIn(page, *subcommand, subpath, count);
    }
}

TEST(PalavoxManualPage, HasEveryCommandOfTheTree) {
    const auto page = fileText(pagePath("palavox"));
    std::size_t count = 0;
    // The count then gives a floor on the size of the tree, so a page that loses whole groups
    // still fails.
    expectCommandsIn(page, Palavox::rootCommand(), "palavox", count);
    // All 14 commands and the subcommands of the groups.
    EXPECT_GE(count, 30u);
}

TEST(PalavoxManualPage, HasEnvironmentFilesExitStatusAndTheMcpTools) {
    const auto page = fileText(pagePath("palavox"));
    EXPECT_THAT(page, HasSubstr(".SH \"ENVIRONMENT\"\n.TP\n\\fBPALAVOX_SOCKET\\fR\n"));
    EXPECT_THAT(page, HasSubstr("at most 101 bytes"));
    EXPECT_THAT(page, HasSubstr(".SH \"FILES\"\n.TP\n\\fB~/Library/Containers/ltd.orvane.Lumenquill/Data/"
                                "palavox\\-api.sock\\fR\n"));
    // Each exit status the program uses must have its own bold .TP entry.
    for (const char* code : {"0", "1", "2", "64", "75"}) {
        EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + std::string(code) + "\\fR\n")) << code;
    }
    // Tool names are searched only from the MCP SERVER heading onward, so a name that appears
    // earlier on the page does not satisfy the check.
    const auto mcp = page.find(".SH \"MCP SERVER\"\n");
    ASSERT_NE(mcp, std::string::npos);
    for (const auto& tool : PalavoxAPI::MCPServer::tools()) {
        EXPECT_NE(page.find(".TP\n\\fB" + ArgumentParser::roffText(tool.name) + "\\fR\n", mcp), std::string::npos)
            << tool.name;
    }
}

}  // namespace
