// SPDX-License-Identifier: Apache-2.0
// Manual pages from a command tree: text escaped for roff, every displayed command with its usage,
// arguments and options, hidden ones left out, and a page groff renders without a warning.

#include "TestSupport.h"
#include "support/NamedCase.h"

#include <gmock/gmock.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace {

using ArgumentParser::Command;
using testing::HasSubstr;
using testing::Not;

using testsupport::operator<<;
using testsupport::TextCase;

// Tests the manual page generator: the escaping done by roffText, and what manualPage produces for
// the palavox tree and for small hand-built trees. RoffTextTest runs named TextCase pairs through
// roffText. The ManualPage tests search the page for the .TH header, sections in order, a
// subsection for each displayed command found by collectPaths, and transcribe's usage and argument
// entries built from usageLine, helpLabel and helpWithDetails. The last test writes pages to a
// temporary file and runs groff on them, and it is skipped when groff is missing.
class RoffTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RoffTextTest, EscapesWhatRoffWouldReadAsMarkup) {
    EXPECT_EQ(ArgumentParser::roffText(GetParam().text), GetParam().expected);
}

// A backslash becomes \e and every minus becomes \-. A leading dot or quote gets \& so roff does
// not read the line as a request, while inner ones stay. A line break becomes a space. Each UTF-8
// character becomes \[u...] with its code point in upper-case hex, and a lone byte that starts no
// valid sequence is kept as the code point of its own value.
const std::vector<TextCase> escapeCases = {
    {"PlainText", "List past transcriptions", "List past transcriptions"},
    {"Backslash", R"(C:\path)", R"(C:\epath)"},
    {"MinusSigns", "--no-persist -o", R"(\-\-no\-persist \-o)"},
    {"LeadingDot", ".hidden file", R"(\&.hidden file)"},
    {"LeadingQuote", "'quoted' text", R"(\&'quoted' text)"},
    {"InnerDotStays", "a.b 'c'", "a.b 'c'"},
    {"LineBreakBecomesSpace", "one\ntwo", "one two"},
    {"TwoByteUTF8", "caf\xC3\xA9", R"(caf\[u00E9])"},
    {"ThreeByteUTF8", "a \xE2\x80\x94 b", R"(a \[u2014] b)"},
    {"FourByteUTF8", "\xF0\x9F\x8E\xA4", R"(\[u1F3A4])"},
    {"MalformedByteKept", "x\xC3y", R"(x\[u00C3]y)"},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, RoffTextTest, testing::ValuesIn(escapeCases), testsupport::caseName);

// Used by the full-tree tests. Source and manual title go into the .TH line, the blank line in the
// description becomes a .PP break, and the extra section's title is upper-cased and quoted while
// its body is roff written as given.
ArgumentParser::ManualPageInfo sampleInfo() {
    ArgumentParser::ManualPageInfo info;
    info.source = "palavox 1.39";
    info.manualTitle = "User Commands";
    info.description = "What the tool is.\n\nA second paragraph.";
    info.sections = {{"Exit status", ".TP\n0\nSuccess.\n"}};
    return info;
}

// Every displayed command below the root, as "root sub ..." paths, depth first.
void collectPaths(const Command& command, const std::string& path, std::vector<std::string>& paths) {
    for (const auto* subcommand : command.subcommands()) {
        // A hidden command is skipped together with its whole subtree, because the continue also
        // skips the recursion.
        if (!subcommand->shouldDisplay) continue;
        const auto subpath = path + " " + subcommand->name;
        paths.push_back(subpath);
        collectPaths(*subcommand, subpath, paths);
    }
}

TEST(ManualPage, HasTheStandardSectionsInOrder) {
    const auto page = ArgumentParser::manualPage(parsertest::palavox(), sampleInfo());
    // rfind from position 0 can only match at the start, so this checks that the page begins with
    // the .TH line. The name there is upper-cased and the third field is left empty.
    EXPECT_EQ(page.rfind(".TH \"PALAVOX\" 1 \"\" \"palavox 1.39\" \"User Commands\"\n", 0), 0u) << page;
    EXPECT_THAT(page, HasSubstr(".nh\n.SH NAME\npalavox \\- Control Palavox from the terminal over its local Developer "
                                "API.\n"));
    // Each section must be found after the one before it, which puts them in the listed order.
    std::size_t last = 0;
    for (const char* section :
         {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH COMMANDS", ".SH \"EXIT STATUS\""}) {
        const auto at = page.find(std::string(section) + "\n");
        ASSERT_NE(at, std::string::npos) << section << " missing:\n" << page;
        EXPECT_GT(at, last) << section << " out of order";
        last = at;
    }
    EXPECT_THAT(page, HasSubstr("What the tool is.\n.PP\nA second paragraph.\n"));
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-version\\fR\nShow the version.\n"));
    // Labels that take a value keep their placeholder, and their minus signs are escaped.
    EXPECT_THAT(page, HasSubstr("\\fB\\-\\-generate\\-completion\\-script <shell>\\fR\n"));
}

TEST(ManualPage, ListsEveryCommandWithItsUsageArgumentsAndOptions) {
    const auto page = ArgumentParser::manualPage(parsertest::palavox(), sampleInfo());
    std::vector<std::string> paths;
    collectPaths(parsertest::palavox(), "palavox", paths);
    // Guards against collectPaths finding nothing, which would let the loop below pass vacuously.
    ASSERT_GT(paths.size(), 15u);
    for (const auto& path : paths) {
        EXPECT_THAT(page, HasSubstr(".SS \"" + ArgumentParser::roffText(path) + "\"\n")) << path;
    }
    // Depth first, in help order: a group's subcommands follow it.
    EXPECT_LT(page.find(".SS \"palavox stt\""), page.find(".SS \"palavox stt list\""));
    EXPECT_LT(page.find(".SS \"palavox stt select\""), page.find(".SS \"palavox transcribe\""));

    // The page shows the command path in bold, followed by the rest of usageLine escaped as plain
    // text.
    const ArgumentParser::CommandStack stack{&parsertest::palavox(), parsertest::palavox().subcommand("transcribe")};
    const auto usage = ArgumentParser::usageLine(stack);
    EXPECT_THAT(page,
                HasSubstr("\\fBpalavox transcribe\\fR" +
                          ArgumentParser::roffText(usage.substr(std::string("palavox transcribe").size())) + "\n"));
    // Each visible transcribe argument must appear as a .TP entry: the escaped label in bold, then
    // its escaped help with details on the next line.
    for (const auto& argument : stack.back()->arguments) {
        if (argument.isHidden) continue;
        EXPECT_THAT(page,
                    HasSubstr(".TP\n\\fB" + ArgumentParser::roffText(ArgumentParser::helpLabel(argument)) + "\\fR\n" +
                              ArgumentParser::roffText(ArgumentParser::helpWithDetails(argument)) + "\n"))
            << argument.key;
    }
}

TEST(ManualPage, LeavesOutWhatHelpHides) {
    const auto root = Command("tool").withAbstract("A tool.").withSubcommands(
        {Command("shown").withAbstract("Shown.").withArguments(
             {ArgumentParser::flag("visible", "Seen."), ArgumentParser::flag("secret", "Unseen.").hidden()}),
         Command("internal").withAbstract("Internal.").hiddenFromHelp()});
    // Default ManualPageInfo: the page must still build with no source, no title and no extra
    // sections.
    const auto page = ArgumentParser::manualPage(root, {});
    EXPECT_THAT(page, HasSubstr(".SS \"tool shown\"\n"));
    EXPECT_THAT(page, HasSubstr("\\-\\-visible"));
    // Searching for the bare words checks that the hidden flag and the hidden command are absent
    // from every part of the page, synopsis included.
    EXPECT_THAT(page, Not(HasSubstr("secret")));
    EXPECT_THAT(page, Not(HasSubstr("internal")));
    EXPECT_THAT(page, Not(HasSubstr("Internal.")));
}

// groff's own diagnostics for a page: empty when it renders without a warning.
std::string groffWarnings(const std::string& page) {
    // googletest's TempDir ends with a path separator, so the file is created inside that
    // directory.
    const std::string path = testing::TempDir() + "manual-page-test.1";
    std::ofstream(path) << page;
    std::string output;
    // -ww enables all warnings and -z discards the rendered output, so only diagnostics reach the
    // pipe, merged in by 2>&1.
    FILE* pipe = ::popen(("groff -man -ww -z '" + path + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run groff";
    std::array<char, 4096> buffer{};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    std::remove(path.c_str());
    // A non-zero or abnormal exit adds text even when groff printed nothing, so the caller's check
    // for an empty string still fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "groff failed";
    return output;
}

TEST(ManualPage, RendersWithoutWarnings) {
    // command -v succeeds only when groff is on the PATH. Without it the test is skipped rather
    // than failed.
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    EXPECT_EQ(groffWarnings(ArgumentParser::manualPage(parsertest::palavox(), sampleInfo())), "");
    // Text that looks like markup stays text.
    const auto awkward = Command(".tool")
                             .withAbstract("'Quoted' \\fB not bold, \"quotes\", caf\xC3\xA9")
                             .withDiscussion(".br\n\n'x\n  ")
                             .withSubcommands({Command("sub").withAbstract(".SH not a section")});
    ArgumentParser::ManualPageInfo info;
    info.source = "say \"hi\"";
    const auto page = ArgumentParser::manualPage(awkward, info);
    EXPECT_EQ(groffWarnings(page), "");
    // In the .TH line the name is upper-cased after its leading dot is escaped, and double quotes
    // in the source are doubled inside the quoted field.
    EXPECT_EQ(page.rfind(".TH \"\\&.TOOL\" 1 \"\" \"say \"\"hi\"\"\" \"\"\n", 0), 0u) << page;
    // The subcommand abstract '.SH not a section' must not begin a line, where roff would start a
    // section from it.
    EXPECT_THAT(page, Not(HasSubstr("\n.SH not")));
}

}  // namespace
