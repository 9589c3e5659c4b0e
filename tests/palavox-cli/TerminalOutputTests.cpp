// SPDX-License-Identifier: Apache-2.0
// Text from the application with control characters in it: a terminal sees them made visible,
// a pipe gets every byte as the application sent it.

#include "CommandTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::TempFolder;

namespace {

using namespace clitest;

// A text the application sends, and how a terminal shows it.
struct HostileText {
    std::string sent;
    std::string shown;
};

const HostileText clipboardName{"Sync \x1b]52;c;aGk=\x07notes", "Sync ^[]52;c;aGk=^Gnotes"};
const HostileText segmentTail{" Bye.\x1b[2J\u009b31m", " Bye.^[[2JM-^[31m"};
const HostileText summaryText{"Decisions\r\nNone\rHidden\x7f", "Decisions\r\nNone^MHidden^?"};
const HostileText promptTitle{"Notes \x1b[1mbold", "Notes ^[[1mbold"};
const HostileText tabbedName{"Dictation:\terrands", "Dictation:^Ierrands"};
const HostileText version{"1.39\x1b[2J", "1.39^[[2J"};

// The demo library with hostile names, texts and titles.
class HostileLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream in(PALAVOX_STANDIN_DEMO_LIBRARY, std::ios::binary);
        auto library = nlohmann::json::parse(in);
        for (auto& recording : library["recordings"]) {
            if (recording["id"] == memoId) recording["name"] = tabbedName.sent;
            if (recording["id"] != syncId) continue;
            recording["name"] = clipboardName.sent;
            auto& last = recording["segments"].back()["text"];
            last = last.get<std::string>() + segmentTail.sent;
        }
        for (auto& summary : library["summaries"])
            if (summary["id"] == summaryId) summary["text"] = summaryText.sent;
        library["prompts"][0]["title"] = promptTitle.sent;
        const auto path = folder.path() / "library.json";
        std::ofstream(path, std::ios::binary) << library.dump();
        app = std::make_unique<StandinProcess>(
            standin, std::map<std::string, std::string>{{"PALAVOX_STANDIN_FIXTURE", path.string()},
                                                        {"PALAVOX_STANDIN_APP_VERSION", version.sent}});
    }

    // Standard output and error merged, with the terminal's own line ends undone; a carriage
    // return the program wrote stays.
    std::string terminal(std::vector<std::string> arguments) {
        const auto result = testsupport::runProcess(
            palavox, {.arguments = std::move(arguments), .environment = environmentFor(*app), .pseudoTerminal = true});
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput;
        std::string text;
        for (std::size_t at = 0; at < result.standardOutput.size(); ++at) {
            if (result.standardOutput.compare(at, 2, "\r\n") == 0) continue;
            text += result.standardOutput[at];
        }
        return text;
    }

    std::string pipe(std::vector<std::string> arguments) {
        const auto result = piped(*app, std::move(arguments));
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        return result.standardOutput;
    }

    static constexpr const char* summaryId = "A1C35E70-2C4D-4E6F-8A1B-3D5F7A9C0001";
    TempFolder folder;
    std::unique_ptr<StandinProcess> app;
};

// What a command writes through a pipe (`raw`) and what it shows a terminal of the same text.
struct ShownOutput {
    std::vector<std::string> arguments;
    std::string raw;
    std::string shown;
};

// Nothing a terminal would act on: no C0 control but line feed, tab and a carriage return that
// ends a line, no DEL, no C1.
void expectInert(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool lineEnd = byte == '\n' || (byte == '\r' && text.compare(at, 2, "\r\n") == 0);
        EXPECT_TRUE(byte >= 0x20 || byte == '\t' || lineEnd) << "byte " << int(byte) << " at " << at;
        EXPECT_NE(byte, 0x7F) << at;
        if (byte == 0xC2 && at + 1 < text.size()) {
            EXPECT_GT(static_cast<unsigned char>(text[at + 1]), 0x9F) << at;
        }
    }
}

TEST_F(HostileLibrary, HistoryTableShowsTheNameAndStaysAligned) {
    EXPECT_THAT(pipe({"history"}), HasSubstr(syncId + "\t2025-05-12T09:30:00Z\t0:36\t" + clipboardName.sent + "\n"));

    const std::string table = terminal({"history"});
    expectInert(table);
    EXPECT_THAT(table, HasSubstr("│ " + syncId + " │ 2025-05-12 11:30 │ 0:36     │ " + clipboardName.shown));
    // A tab would jump past the rule: it shows as the other controls do, while lines keep it.
    EXPECT_THAT(table, HasSubstr("│ " + tabbedName.shown + " "));
    EXPECT_THAT(table, Not(HasSubstr("\t")));
    EXPECT_THAT(pipe({"history"}), HasSubstr("\t" + tabbedName.sent + "\n"));
    // Every line of the box is as wide as the first.
    std::vector<std::size_t> widths;
    std::size_t width = 0;
    for (const char byte : table) {
        if (byte == '\n') {
            widths.push_back(width);
            width = 0;
        } else if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
            ++width;
        }
    }
    ASSERT_GT(widths.size(), 4u);
    for (const auto each : widths) EXPECT_EQ(each, widths.front()) << table;
}

TEST_F(HostileLibrary, TextOutputsShowControlCharactersOnlyOnATerminal) {
    const std::vector<ShownOutput> outputs = {
        {{"transcript", syncId}, segmentTail.sent + "\n", segmentTail.shown + "\n"},
        {{"summary", syncId, "--id", "A1C35E70"}, summaryText.sent + "\n", summaryText.shown + "\n"},
        {{"export", syncId, "--format", "srt"}, segmentTail.sent + "\n", segmentTail.shown + "\n"},
        // A file named by -o that is the terminal (or the pipe) itself.
        {{"export", syncId, "--format", "srt", "-o", "/dev/stdout"}, segmentTail.sent + "\n", segmentTail.shown + "\n"},
        // JSON escapes C0 characters itself, but not DEL or C1.
        {{"export", syncId, "--format", "json"}, "\\u001b[2J\u009b31m", "\\u001b[2JM-^[31m"},
        {{"status"}, "version: " + version.sent + "\n", "version: " + version.shown + "\n"},
        {{"prompts", "list"}, promptTitle.sent + "\n", promptTitle.shown + " "},
        {{"transcript", "rename", memoId, clipboardName.sent}, clipboardName.sent + "\n", clipboardName.shown + "\n"},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(testing::PrintToString(output.arguments));
        EXPECT_THAT(pipe(output.arguments), HasSubstr(output.raw));
        const std::string shown = terminal(output.arguments);
        EXPECT_THAT(shown, HasSubstr(output.shown));
        expectInert(shown);
    }
}

// The parser's messages echo the words typed; a file name can carry ESC.
TEST(ParserMessages, ShowTheWordsTypedAsEveryOtherMessageOnATerminal) {
    const std::vector<ShownOutput> cases = {
        {{"status", "talk\x1b[2J.m4a"}, "'talk\x1b[2J.m4a'", "'talk^[[2J.m4a'"},
        {{"export", syncId, "--format", "t\x1b]52;c;aGk=\x07xt"}, "t\x1b]52;c;aGk=\x07xt", "t^[]52;c;aGk=^Gxt"},
        {{"stauts\x9b"}, "stauts\x9b", "stautsM-^["},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        const auto onPipe = piped(unreachable, each.arguments);
        EXPECT_EQ(onPipe.exitCode, 64);
        EXPECT_THAT(onPipe.standardError, HasSubstr(each.raw));
        const auto onTerminal = testsupport::runProcess(
            palavox, {.arguments = each.arguments, .environment = unreachable, .pseudoTerminal = true});
        EXPECT_EQ(onTerminal.exitCode, 64);
        EXPECT_THAT(onTerminal.standardOutput, HasSubstr(each.shown));
        expectInert(onTerminal.standardOutput);
    }
}

}  // namespace
