// SPDX-License-Identifier: Apache-2.0
// The stt, llm, history and transcript commands, run as the real palavox binary against the
// stand-in application, on pipes and under a pseudo-terminal.

#include "CommandTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::StandinProcess;

namespace {

using namespace clitest;

// ---------------------------------------------------------------------------------------------
// Groups

TEST(LibraryCommandGroups, WithoutASubcommandPrintTheirHelpWithoutConnecting) {
    for (const std::string group : {"stt", "llm"}) {
        SCOPED_TRACE(group);
        // Each group is run against the socket nobody serves. Exit 0 with an empty standard error
        // shows that the help was printed without a connection, because any connection attempt
        // there would end with status 2.
        const auto result = piped(unreachable, {group});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_THAT(result.standardOutput, HasSubstr("list"));
    }
    // Each group is run again to check its own abstract line. The loop above only checks for the
    // word list, which both groups share.
    const auto stt = piped(unreachable, {"stt"});
    EXPECT_THAT(stt.standardOutput, HasSubstr("Speech-to-text (transcription) models (subcommands: list, select)."));
    EXPECT_THAT(stt.standardOutput, HasSubstr("select"));
    const auto llm = piped(unreachable, {"llm"});
    EXPECT_THAT(llm.standardOutput,
                HasSubstr("LLM configurations used for summaries and AI features (subcommand: list)."));
}

TEST(LibraryCommandGroups, HelpTextsOfTheLeaves) {
    // One case per leaf: the command line, and the phrases that must all appear somewhere in its
    // help.
    struct Help {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    };
    const std::vector<Help> helps = {
        {{"stt", "list", "--help"},
         {"List installed voice models.", "--json", "Print models as JSON.", "--all",
          "Also show models that aren't downloaded or cloud-hosted."}},
        {{"stt", "select", "--help"}, {"Select the active voice model.", "Voice model id (see `palavox stt list`)."}},
        {{"llm", "list", "--help"},
         {"List configured LLM configurations.", "Print LLM configurations as JSON.",
          "Also show configurations that aren't ready to use."}},
        {{"history", "--help"},
         {"List past transcriptions.", "--limit <limit>", "Only show the N most recent transcriptions.",
          "Print history as JSON.", "--untranscribed", "Only list recordings that are not transcribed yet."}},
        {{"transcript", "--help"}, {"A transcript's text (subcommands: show, delete, rename).", "show", "rename"}},
        {{"transcript", "show", "--help"}, {"Print a transcript's text.", "Transcription id."}},
        {{"transcript", "delete", "--help"},
         {"Permanently delete a recording and its transcript. This cannot be undone.", "--yes",
          "Confirm the permanent deletion. Required."}},
        {{"transcript", "rename", "--help"},
         {"Rename a recording.", "<title>", "New title.", "Print the updated recording as JSON."}},
    };
    // Only substrings are compared, so reordering options or changing the layout does not fail.
    // The COLUMNS=400 in the unreachable environment keeps a long sentence on one line so that it
    // can match as a whole.
    for (const auto& help : helps) {
        // Prints the argument vector with any failure, so a missing phrase names the command it
        // belongs to.
        SCOPED_TRACE(testing::PrintToString(help.arguments));
        const auto result = piped(unreachable, help.arguments);
        EXPECT_EQ(result.exitCode, 0);
        for (const auto& text : help.texts) EXPECT_THAT(result.standardOutput, HasSubstr(text));
    }
}

// ---------------------------------------------------------------------------------------------
// stt and llm

TEST(SttCommands, ListOnAPipeIsTabSeparatedAndHidesModelsThatAreNotDownloaded) {
    StandinProcess app(standin);
    const auto result = piped(app, {"stt", "list"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // On a pipe each row is a marker and then tab-separated fields. "*" marks the active model and
    // two spaces mark the others. Without --all only the three usable models are listed.
    EXPECT_EQ(result.standardOutput, linesOf({"* parakeet-tdt-0.6b-v3\tParakeet TDT 0.6B v3\ton-device\t(NVIDIA)",
                                              "  whisper-large-v3-turbo\tWhisper Large v3 Turbo\ton-device\t(OpenAI)",
                                              "  deepgram-nova-3\tNova-3\tcloud\t(Deepgram)"}));
    EXPECT_EQ(result.standardError, "");

    // --all adds the model that is not downloaded, marked "x" in place of the spaces.
    const auto all = piped(app, {"stt", "list", "--all"});
    EXPECT_THAT(all.standardOutput, HasSubstr("x whisper-small\tWhisper Small\ton-device\t(OpenAI)\n"));
}

TEST(SttCommands, ListAsJsonCarriesEveryModelInAnyFlagOrder) {
    StandinProcess app(standin);
    for (const auto& arguments : {std::vector<std::string>{"stt", "list", "--all", "--json"},
                                  std::vector<std::string>{"stt", "list", "--json", "--all"},
                                  std::vector<std::string>{"stt", "list", "--json"}}) {
        const auto result = piped(app, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        // parse throws unless the output is exactly one JSON document, and that throw fails the
        // test.
        const auto json = nlohmann::json::parse(result.standardOutput);
        // All three flag orders give four models. That includes the run without --all, while the
        // pipe text above shows only three, so --json does not apply the --all filter.
        EXPECT_EQ(json.size(), 4u);
        // Dumping the parsed value again matches the output byte for byte only if the output is
        // compact. It also requires the keys to be in the sorted order that nlohmann::json's
        // default object produces.
        EXPECT_EQ(json.dump() + "\n", result.standardOutput);  // compact, keys sorted
    }
}

TEST(SttCommands, ListOnATerminalIsATable) {
    StandinProcess app(standin);
    // onTerminal merges the two streams and removes '\r', so the box-drawing lines can be compared
    // with plain "\n" endings.
    const std::string text = onTerminal(app, {"stt", "list", "--all"});
    EXPECT_THAT(text, StartsWith("┌───┬"));
    // The ID column is 22 characters wide, the length of "whisper-large-v3-turbo". Shorter ids are
    // padded with spaces to that width.
    EXPECT_THAT(text, HasSubstr("│   │ ID                     │ NAME                   │ TYPE      │ PROVIDER │\n"));
    EXPECT_THAT(text, HasSubstr("│ x │ whisper-small          │ Whisper Small          │ on-device │ OpenAI   │\n"));
    EXPECT_THAT(text, HasSubstr("┘\n"));
}

TEST(SttCommands, SelectEchoesTheIdAndChangesTheActiveModel) {
    StandinProcess app(standin);
    // select prints the id it was given. The list that follows checks that the "*" marker moved to
    // that model.
    EXPECT_EQ(outputOf(app, {"stt", "select", "deepgram-nova-3"}), "Selected model deepgram-nova-3.\n");
    EXPECT_THAT(piped(app, {"stt", "list"}).standardOutput, HasSubstr("* deepgram-nova-3\t"));
}

TEST(SttCommands, SelectOfAModelTheApplicationRefusesIsAnApiError) {
    StandinProcess app(standin);
    expectFailure(piped(app, {"stt", "select", "whisper-small"}), 1, StartsWith("API error (409): "));
}

TEST(SttCommands, SelectWithoutAnIdIsAUsageError) {
    const auto result = piped(unreachable, {"stt", "select"});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_THAT(result.standardError, StartsWith("Error: "));
}

TEST(LlmCommands, ListOnAPipeAndOnATerminal) {
    StandinProcess app(standin);
    const auto result = piped(app, {"llm", "list"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // llm rows start with the configuration name and then the model id, the reverse of the order
    // stt uses.
    EXPECT_EQ(result.standardOutput, linesOf({"* GPT-4.1 mini\tgpt-4.1-mini\tcloud\t(OpenAI)",
                                              "  Claude Sonnet\tclaude-sonnet-4-5\tcloud\t(Anthropic)"}));
    EXPECT_THAT(piped(app, {"llm", "list", "--all"}).standardOutput,
                HasSubstr("x Llama 3.2 (local)\tllama3.2:3b\tlocal\t(Ollama)\n"));
    // --json alone returns three configurations, one more than the two pipe rows, so here too JSON
    // ignores the --all filter.
    EXPECT_EQ(nlohmann::json::parse(piped(app, {"llm", "list", "--json"}).standardOutput).size(), 3u);

    const std::string table = onTerminal(app, {"llm", "list"});
    EXPECT_THAT(table, HasSubstr("│   │ NAME          │ MODEL             │ TYPE  │ PROVIDER  │\n"));
    EXPECT_THAT(table, HasSubstr("│ * │ GPT-4.1 mini  │ gpt-4.1-mini      │ cloud │ OpenAI    │\n"));
}

// ---------------------------------------------------------------------------------------------
// history

TEST(HistoryCommand, LinesOnAPipeWithALimit) {
    StandinProcess app(standin);
    // The demo library holds five recordings, one line each.
    const auto all = piped(app, {"history"});
    EXPECT_EQ(all.exitCode, 0) << all.standardError;
    EXPECT_EQ(std::count(all.standardOutput.begin(), all.standardOutput.end(), '\n'), 5);
    // Rows are newest first. The two adjacent tabs are an empty duration field.
    EXPECT_THAT(all.standardOutput, StartsWith("9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0005\t2025-05-25T20:45:00Z\t\t"
                                               "Podcast episode 42\n"));

    // --limit 2 keeps the first two rows of the full list. The duration shows as 59:00, in minutes
    // and seconds.
    const auto two = piped(app, {"history", "--limit", "2"});
    EXPECT_EQ(two.standardOutput,
              linesOf({"9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0005\t2025-05-25T20:45:00Z\t\tPodcast episode 42",
                       "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0004\t2025-05-22T08:15:00Z\t59:00\t"
                       "Lecture: Signals and Systems"}));
}

TEST(HistoryCommand, ZeroAndNegativeLimitsKeepNothing) {
    StandinProcess app(standin);
    // Zero and negative limits are accepted and exit with status 0. Text output prints a
    // placeholder line, while JSON prints an empty array.
    for (const std::string limit : {"0", "-3"}) {
        const auto text = piped(app, {"history", "--limit", limit});
        EXPECT_EQ(text.exitCode, 0);
        EXPECT_EQ(text.standardOutput, "No transcriptions found.\n");
        EXPECT_EQ(piped(app, {"history", "--limit", limit, "--json"}).standardOutput, "[]\n");
    }
}

TEST(HistoryCommand, ALimitThatIsNotANumberIsAUsageError) {
    // A limit that does not parse as a number is a usage error (status 64), found before any
    // connection.
    const auto result = piped(unreachable, {"history", "--limit", "ten"});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_THAT(result.standardError, StartsWith("Error: "));
}

TEST(HistoryCommand, TableOnATerminalShowsLocalDates) {
    StandinProcess app(standin);
    // environmentFor sets TZ to Europe/Berlin, so the table converts the UTC timestamps to local
    // dates and times.
    const std::string text = onTerminal(app, {"history"});
    EXPECT_THAT(text, HasSubstr("│ ID                                   │ DATE             │ DURATION │ NAME"));
    // 09:30 UTC in May is 11:30 in Berlin.
    EXPECT_THAT(text, HasSubstr("│ " + syncId + " │ 2025-05-12 11:30 │ 0:36     │ Weekly product sync"));
}

TEST(HistoryCommand, UntranscribedRecordingsOnly) {
    StandinProcess app(standin);
    // --untranscribed is only checked through JSON, where every row carries isTranscribed.
    const auto result = piped(app, {"history", "--untranscribed", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const auto json = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(json.size(), 2u);
    // Both rows are checked, so a single transcribed recording slipping through the filter fails
    // the test.
    for (const auto& row : json) EXPECT_EQ(row.at("isTranscribed"), false);
}

TEST(HistoryCommand, UntranscribedFilterNeedsItsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "summaries,sends"}});
    expectFailure(piped(app, {"history", "--untranscribed"}), 2,
                  "Palavox 1.39 does not support transcription filters. Update Palavox.\n");
    // The plain history needs no feature.
    EXPECT_EQ(piped(app, {"history", "--limit", "1"}).exitCode, 0);
}

// ---------------------------------------------------------------------------------------------
// transcript

TEST(TranscriptCommand, ShowIsTheDefaultSubcommand) {
    StandinProcess app(standin);
    const auto shown = piped(app, {"transcript", "show", memoId});
    EXPECT_EQ(shown.exitCode, 0) << shown.standardError;
    EXPECT_EQ(shown.standardOutput, linesOf({"Remember to buy oat milk, coffee beans and two lemons.",
                                             "Also pick up the parcel at the post office before six."}));
    // Omitting "show" must give the same text as naming it.
    const auto byDefault = piped(app, {"transcript", memoId});
    EXPECT_EQ(byDefault.exitCode, 0);
    EXPECT_EQ(byDefault.standardOutput, shown.standardOutput);
    // Under a pseudo-terminal the text is identical once the carriage returns are removed, so the
    // transcript is not formatted as a table.
    EXPECT_EQ(onTerminal(app, {"transcript", memoId}), shown.standardOutput);
}

TEST(TranscriptCommand, WithoutAnIdIsAUsageErrorBeforeConnecting) {
    // Every case fails in argument parsing with status 64. The last case has an id but no title,
    // and "delete" without an id is the subcommand, not an id.
    for (const auto& arguments :
         {std::vector<std::string>{"transcript"}, std::vector<std::string>{"transcript", "show"},
          // A subcommand name is the subcommand, never an id.
          std::vector<std::string>{"transcript", "delete"}, std::vector<std::string>{"transcript", "rename", syncId}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = piped(unreachable, arguments);
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_THAT(result.standardError, StartsWith("Error: "));
    }
}

TEST(TranscriptCommand, ShowOfAnUnknownIdIsAnApiError) {
    StandinProcess app(standin);
    const auto result = piped(app, {"transcript", "no-such-id"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.standardError, StartsWith("API error (404): "));
}

TEST(TranscriptCommand, DeleteWithoutYesRefusesWithoutConnecting) {
    // The --yes check comes before any connection. It ends with status 1 and a full sentence, not
    // the usage status 64.
    expectFailure(piped(unreachable, {"transcript", "delete", syncId}), 1,
                  "Deleting a recording is permanent. Pass --yes to confirm.\n");
}

TEST(TranscriptCommand, DeleteWithYesRemovesTheRecording) {
    StandinProcess app(standin);
    // A successful delete prints nothing. Afterwards history no longer lists the id, and showing
    // it fails with status 1.
    EXPECT_EQ(outputOf(app, {"transcript", "delete", syncId, "--yes"}), "");
    EXPECT_THAT(piped(app, {"history"}).standardOutput, testing::Not(HasSubstr(syncId)));
    EXPECT_EQ(piped(app, {"transcript", syncId}).exitCode, 1);
}

TEST(TranscriptCommand, DeleteNeedsItsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "rename"}});
    const auto result = piped(app, {"transcript", "delete", syncId, "--yes"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "Palavox 1.39 does not support deletes. Update Palavox.\n");
}

TEST(TranscriptCommand, RenameKeepsTheTitleAsOneText) {
    StandinProcess app(standin);
    // The title is one argument and is echoed unchanged, including its double space and comma.
    EXPECT_EQ(outputOf(app, {"transcript", "rename", memoId, "Shopping  list, May"}), "Shopping  list, May\n");

    // With --json the command prints the updated recording. The history line that follows confirms
    // the new name was stored.
    const auto json = piped(app, {"transcript", "rename", memoId, "Errands", "--json"});
    ASSERT_EQ(json.exitCode, 0);
    const auto row = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(row.at("name"), "Errands");
    EXPECT_EQ(row.at("id"), memoId);
    EXPECT_THAT(piped(app, {"history"}).standardOutput, HasSubstr("\tErrands\n"));
}

TEST(TranscriptCommand, RenameNeedsItsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "deletes"}});
    const auto result = piped(app, {"transcript", "rename", memoId, "x"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "Palavox 1.39 does not support renaming recordings. Update Palavox.\n");
}

}  // namespace
