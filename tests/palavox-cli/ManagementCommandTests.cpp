// SPDX-License-Identifier: Apache-2.0
// The summary, summarize, destinations, send, prompts and replacements commands, run as the real
// palavox binary against the stand-in application, on pipes and under a pseudo-terminal.

#include "CommandTestSupport.h"
#include "support/NamedCase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::StandinProcess;
using testsupport::TempFolder;

namespace {

using namespace clitest;
using testsupport::operator<<;

// The recording with exactly one summary, so summary prints that summary's text directly instead
// of listing.
const std::string interviewId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0003";  // one
// The id of that single summary. The delete tests and the terminal list use it.
const std::string interviewSummaryId = "C3E57A92-4E6F-4081-8C3D-5F7B9C1E0003";
// A saved prompt whose title starts out as "Action items", as the edit test shows.
const std::string actionItemsPromptId = "7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0004";
// The full text of the interview's summary, compared as a whole.
const std::string interviewSummary =
    "Ana uses transcripts for research interviews and exports tagged quotes to a wiki. Her main pain point is "
    "correcting speaker labels by hand.";

// Counts '\n' characters, so a final line without a newline is not counted. The tests use it to
// check that an error is exactly one line.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---------------------------------------------------------------------------------------------
// Declarations

TEST(ManagementCommandGroups, WithoutASubcommandPrintTheirHelpWithoutConnecting) {
    struct Group {
        std::string name;
        std::string abstract;
    };
    // Each group is run against the unreachable socket. Status 0, an empty standard error and the
    // group's abstract on standard output show that the help needed no connection.
    for (const auto& group :
         {Group{"destinations", "Send to destinations set up in the app (subcommands: list)."},
          Group{"prompts", "Saved prompts used by `summarize` (subcommands: list, add, edit, rm)."},
          Group{"replacements",
                "Word replacement rules applied to new transcripts (subcommands: list, add, rm, case-sensitive)."}}) {
        SCOPED_TRACE(group.name);
        const auto result = piped(unreachable, {group.name});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_THAT(result.standardOutput, HasSubstr(group.abstract));
        EXPECT_EQ(result.standardError, "");
    }
}

TEST(ManagementCommandGroups, HelpTextsOfTheLeaves) {
    struct Help {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    };
    const std::vector<Help> helps = {
        {{"summary", "--help"}, {"A transcript's AI summary (subcommands: show, delete).", "show", "delete"}},
        {{"summary", "show", "--help"},
         {"Print a transcript's AI summary.", "Transcription id.", "--list",
          "List every summary recorded for the transcription as a table.", "--id <id>",
          "Print a specific summary by its uuid prefix (see --list for ids). Distinct from the transcription id "
          "argument above."}},
        {{"summary", "delete", "--help"},
         {"Delete a summary. A summary can be regenerated with `summarize`.", "Summary id."}},
        {{"summarize", "--help"},
         {"Summarize a transcript with Palavox's active AI model.", "--prompt <prompt>",
          "Prompt id, or a unique prefix of a saved prompt's title (see `palavox prompts list`).",
          "--custom-prompt <custom-prompt>", "Use this instruction text instead of a saved prompt.",
          "--language <language>", "Language code for the summary (defaults to the app's setting).",
          "Print the full job payload as JSON."}},
        {{"destinations", "list", "--help"}, {"List Send to destinations.", "Print destinations as JSON."}},
        {{"send", "--help"},
         {"Send a recording to a destination set up in Palavox \u2192 Settings \u2192 Integrations.",
          "--to <destination>", "Destination id, kind (e.g. s3), or name prefix (see `palavox destinations list`).",
          "Print the final job payload as JSON."}},
        {{"prompts", "list", "--help"},
         {"List saved prompts.", "--scope <scope>", "Only show prompts for this scope: summarization or dictation.",
          "Print prompts as JSON."}},
        {{"prompts", "add", "--help"},
         {"Add a prompt.", "--title <title>", "Prompt title.", "--body <body>",
          "Prompt body text. Exactly one of --body/--body-file is required.", "--body-file <body-file>",
          "Read the prompt body from this file instead of --body.", "Prompt scope: summarization or dictation.",
          "summarization", "Print the created prompt as JSON."}},
        {{"prompts", "edit", "--help"},
         {"Edit a prompt.", "Prompt id.", "New prompt title.",
          "New prompt body text. At most one of --body/--body-file.",
          "Read the new prompt body from this file instead of --body.", "Print the updated prompt as JSON."}},
        {{"prompts", "rm", "--help"}, {"Remove a prompt.", "Prompt id."}},
        {{"replacements", "list", "--help"}, {"List word replacement rules.", "Print replacements as JSON."}},
        {{"replacements", "add", "--help"},
         {"Add a word replacement rule.", "<original>", "Text to replace.", "<replacement>", "Replacement text.",
          "Print the created replacement as JSON."}},
        {{"replacements", "rm", "--help"}, {"Remove a word replacement rule.", "Replacement id."}},
        {{"replacements", "case-sensitive", "--help"},
         {"Enable or disable case-sensitive matching.", "<value>", "on or off."}},
    };
    // Substring checks only, so a change in layout or option order does not fail. The
    // environment's COLUMNS=400 keeps long descriptions unwrapped.
    for (const auto& help : helps) {
        SCOPED_TRACE(testing::PrintToString(help.arguments));
        const auto result = piped(unreachable, help.arguments);
        EXPECT_EQ(result.exitCode, 0);
        for (const auto& text : help.texts) EXPECT_THAT(result.standardOutput, HasSubstr(text));
    }
}

// Usage errors and pre-connect checks: each ends before a connection is tried.
struct EarlyFailure {
    std::string name;
    // The command line, run against the socket nobody serves.
    std::vector<std::string> arguments;
    // 64 for argument-parsing errors; 1 for checks the command makes itself before connecting,
    // such as reading a body file.
    int exitCode;
    std::string standardError;  // whole text for status 1, the first line for status 64
};

// An empty fixture, needed only so TEST_P can take EarlyFailure parameters.
class EarlyFailures : public testing::TestWithParam<EarlyFailure> {};

TEST_P(EarlyFailures, EndBeforeConnecting) {
    const auto& c = GetParam();
    // Any connection attempt here would end with status 2, so matching the expected status also
    // shows that nothing connected.
    const auto result = piped(unreachable, c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // A status-64 message is followed by usage text. Only its start and the presence of "Usage: "
    // are checked, while a status-1 message is compared whole.
    if (c.exitCode == 64) {
        EXPECT_THAT(result.standardError, StartsWith(c.standardError));
        EXPECT_THAT(result.standardError, HasSubstr("Usage: "));
    } else {
        EXPECT_EQ(result.standardError, c.standardError);
    }
    // No case may write anything on standard output.
    EXPECT_EQ(result.standardOutput, "");
}

// An empty --id or --body still counts as given, so it conflicts with the other option. /dev/zero
// never ends, so reading it stops at the 16 MiB limit with status 1, for both add and edit.
// case-sensitive accepts only the exact lowercase words: "On", "ON", "yes", "1", "true", "on " and
// "" all end with status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyFailures,
    testing::Values(
        EarlyFailure{"SummaryWithoutId", {"summary"}, 64, "Error: "},
        EarlyFailure{"SummaryShowWithoutId", {"summary", "show"}, 64, "Error: "},
        EarlyFailure{"SummaryDeleteIsTheSubcommand", {"summary", "delete"}, 64, "Error: "},
        EarlyFailure{"SummaryListAndId",
                     {"summary", syncId, "--list", "--id", "3f2"},
                     64,
                     "Error: --list and --id are mutually exclusive.\n"},
        EarlyFailure{"SummaryEmptyIdCountsAsGiven",
                     {"summary", "show", syncId, "--id", "", "--list"},
                     64,
                     "Error: --list and --id are mutually exclusive.\n"},
        EarlyFailure{"SummarizeWithoutId", {"summarize"}, 64, "Error: "},
        EarlyFailure{"SendWithoutTo", {"send", syncId}, 64, "Error: "},
        EarlyFailure{"PromptsAddWithoutTitle", {"prompts", "add", "--body", "B"}, 64, "Error: "},
        EarlyFailure{"PromptsAddWithoutBody",
                     {"prompts", "add", "--title", "T"},
                     64,
                     "Error: Pass exactly one of --body or --body-file.\n"},
        EarlyFailure{"PromptsAddWithBothBodies",
                     {"prompts", "add", "--title", "T", "--body", "", "--body-file", "/etc/hostname"},
                     64,
                     "Error: Pass exactly one of --body or --body-file.\n"},
        EarlyFailure{"PromptsEditWithBothBodies",
                     {"prompts", "edit", "p1", "--body", "B", "--body-file", "/etc/hostname"},
                     64,
                     "Error: Pass at most one of --body or --body-file.\n"},
        EarlyFailure{"PromptsRmWithoutId", {"prompts", "rm"}, 64, "Error: "},
        EarlyFailure{"ReplacementsAddWithOneWord", {"replacements", "add", "teh"}, 64, "Error: "},
        EarlyFailure{"UnknownOption", {"destinations", "list", "--all"}, 64, "Error: "},
        EarlyFailure{"BodyFileMissing",
                     {"prompts", "add", "--title", "T", "--body-file", "/nonexistent/body.txt"},
                     1,
                     "Could not read /nonexistent/body.txt: No such file or directory\n"},
        EarlyFailure{"BodyFileIsADirectory",
                     {"prompts", "edit", "p1", "--body-file", "/"},
                     1,
                     "Could not read /: Is a directory\n"},
        EarlyFailure{"BodyFileWithoutAnEnd",
                     {"prompts", "add", "--title", "T", "--body-file", "/dev/zero"},
                     1,
                     "Could not read /dev/zero: The file is larger than 16 MiB.\n"},
        EarlyFailure{"EditBodyFileWithoutAnEnd",
                     {"prompts", "edit", "p1", "--body-file", "/dev/zero"},
                     1,
                     "Could not read /dev/zero: The file is larger than 16 MiB.\n"},
        EarlyFailure{"CaseSensitiveCapitalised", {"replacements", "case-sensitive", "On"}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveUpperCase", {"replacements", "case-sensitive", "ON"}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveYes", {"replacements", "case-sensitive", "yes"}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveOne", {"replacements", "case-sensitive", "1"}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveTrue", {"replacements", "case-sensitive", "true"}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveSpaced", {"replacements", "case-sensitive", "on "}, 1, "Expected on or off\n"},
        EarlyFailure{"CaseSensitiveEmpty", {"replacements", "case-sensitive", ""}, 1, "Expected on or off\n"}),
    testsupport::caseName);

TEST(BodyFiles, NotUTF8IsRefusedBeforeConnecting) {
    TempFolder folder;
    const auto path = folder.path() / "latin1.txt";
    // A lone 0xE9 byte followed by a newline is not a valid UTF-8 sequence. The file is written in
    // binary mode so no conversion touches it.
    std::ofstream(path, std::ios::binary) << "caf\xE9\n";
    const auto result = piped(unreachable, {"prompts", "add", "--title", "T", "--body-file", path.string()});
    EXPECT_EQ(result.exitCode, 1);
    // Only the prefix is fixed. The reason after the colon may be any text.
    EXPECT_THAT(result.standardError, StartsWith("Could not read " + path.string() + ": "));
    EXPECT_EQ(lineCount(result.standardError), 1u);
    // The message must be one line and longer than the prefix plus a newline, so it carries a
    // non-empty reason.
    EXPECT_GT(result.standardError.size(), ("Could not read " + path.string() + ": \n").size());
}

TEST(BodyFiles, UnreadableFileIsRefusedBeforeConnecting) {
    // A superuser can read a file with mode 0, so the test would see no error.
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    TempFolder folder;
    const auto path = folder.path() / "secret.txt";
    std::ofstream(path) << "body\n";
    ::chmod(path.c_str(), 0);
    // edit reads the file before connecting. The error text ends with the system's message for a
    // denied open.
    const auto result = piped(unreachable, {"prompts", "edit", "p1", "--body-file", path.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Could not read " + path.string() + ": Permission denied\n");
}

// ---------------------------------------------------------------------------------------------
// summary

TEST(SummaryCommand, SeveralSummariesAreListedWithANote) {
    StandinProcess app(standin);
    // Both the bare form and "show" are checked, so show is the default subcommand.
    for (const auto& arguments :
         {std::vector<std::string>{"summary", syncId}, std::vector<std::string>{"summary", "show", syncId}}) {
        // With two summaries the command does not choose one. It lists them, newest first, on
        // standard output, puts a note on standard error and still exits with status 0.
        const auto result = piped(app, arguments);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "2 summaries \u2014 use --id <uuid-prefix> to print one\n");
        EXPECT_EQ(result.standardOutput,
                  linesOf({"B2D46F81-3D5E-4F70-9B2C-4E6A8B0D0002\t2025-05-12T11:20:00Z\tAction items",
                           "A1C35E70-2C4D-4E6F-8A1B-3D5F7A9C0001\t2025-05-12T10:06:00Z\tMeeting notes"}));
    }
}

TEST(SummaryCommand, OneSummaryIsPrinted) {
    StandinProcess app(standin);
    // With exactly one summary its text is printed as it is, with nothing on standard error.
    const auto result = piped(app, {"summary", interviewId});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, interviewSummary + "\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(SummaryCommand, NoSummaries) {
    StandinProcess app(standin);
    // A recording with no summaries is a failure (status 1) when showing.
    expectFailure(piped(app, {"summary", memoId}), 1, "No summaries for " + memoId + "\n");

    // With --list the same case is not a failure: it exits 0 with a placeholder line.
    const auto listed = piped(app, {"summary", memoId, "--list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.standardOutput, "No summaries found.\n");
}

TEST(SummaryCommand, ByIdPrefix) {
    StandinProcess app(standin);
    // The prefix "b2d4" selects the summary whose id starts "B2D46F81", so prefix matching ignores
    // letter case.
    const auto result = piped(app, {"summary", syncId, "--id", "b2d4"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, StartsWith("- Jonas and Lena: fix the subtitle timing drift"));

    // A prefix that matches no summary fails with status 1. The one-line error names the prefix
    // and nothing is printed on standard output.
    const auto none = piped(app, {"summary", syncId, "--id", "ffff"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.standardError, HasSubstr("ffff"));
    EXPECT_EQ(lineCount(none.standardError), 1u);
    EXPECT_EQ(none.standardOutput, "");
}

TEST(SummaryCommand, ListOnATerminalShowsLocalDates) {
    StandinProcess app(standin);
    // Creation times are shown in local time. With TZ at Europe/Berlin in summer (UTC+2), 11:20
    // UTC becomes 13:20.
    const std::string text = onTerminal(app, {"summary", syncId, "--list"});
    EXPECT_THAT(text, HasSubstr("│ SUMMARY-ID                           │ CREATED          │ PROMPT        │\n"));
    EXPECT_THAT(text, HasSubstr("│ B2D46F81-3D5E-4F70-9B2C-4E6A8B0D0002 │ 2025-05-12 13:20 │ Action items  │\n"));
    // A summary with no prompt shows "-" in the PROMPT column, which then narrows to the width of
    // its header.
    const std::string one = onTerminal(app, {"summary", interviewId, "--list"});
    EXPECT_THAT(one, HasSubstr("│ " + interviewSummaryId + " │ 2025-05-20 17:10 │ -      │\n"));
}

TEST(SummaryCommand, DeleteRemovesTheSummary) {
    StandinProcess app(standin);
    // Deleting prints nothing. The interview then has no summaries, so show reports that on
    // standard error.
    EXPECT_EQ(outputOf(app, {"summary", "delete", interviewSummaryId}), "");
    EXPECT_EQ(piped(app, {"summary", interviewId}).standardError, "No summaries for " + interviewId + "\n");

    const auto again = piped(app, {"summary", "delete", interviewSummaryId});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.standardError, StartsWith("API error (404): "));
}

TEST(SummaryCommand, DeleteNeedsItsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "summaries"}});
    const auto result = piped(app, {"summary", "delete", interviewSummaryId});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "Palavox 1.39 does not support deletes. Update Palavox.\n");
}

// ---------------------------------------------------------------------------------------------
// summarize and send: the commands hand their values to the job operations

TEST(SummarizeCommand, RunsASummaryJob) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_JOB_MS", "10"}});
    // "action" is matched as a prefix of a saved prompt's title, here "Action items", despite the
    // different letter case.
    const auto result = piped(app, {"summarize", memoId, "--prompt", "action", "--language", "en", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // With --json the final job payload is printed. Its status of done shows the command waited
    // for the job to finish.
    const auto job = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(job.at("status"), "done");
    EXPECT_EQ(job.at("transcriptionId"), memoId);
    // The memo had no summaries before, so showing one now succeeds only because of the job above.
    EXPECT_EQ(piped(app, {"summary", memoId}).exitCode, 0);

    // On a terminal the text of the summary ends the output.
    const std::string text = onTerminal(app, {"summarize", interviewId});
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

TEST(SendCommand, SendsToTheNamedDestination) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_JOB_MS", "10"}});
    // --to is given the destination's kind here.
    const auto result = piped(app, {"send", memoId, "--to", "dropbox", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto job = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(job.at("status"), "done");
    EXPECT_EQ(job.at("transcriptionId"), memoId);

    // A name prefix this time. The result is not inspected, because onTerminal already checks for
    // exit status 0.
    onTerminal(app, {"send", memoId, "--to", "Zap"});
}

// ---------------------------------------------------------------------------------------------
// destinations

TEST(DestinationsCommand, ListOnAPipeAsJsonAndOnATerminal) {
    StandinProcess app(standin);
    // Each pipe row is id, kind, name and detail. "-" stands for a missing detail.
    const auto result = piped(app, {"destinations", "list"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              linesOf({"8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0001\twebhook\tTeam webhook\thooks.example.com",
                       "8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0002\twebhook\tZapier\thooks.zapier.com",
                       "8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0003\tdropbox\tDropbox\t/Apps/Palavox",
                       "8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0004\tnotion\tNotion\t-"}));

    const auto json = piped(app, {"destinations", "list", "--json"});
    // The command's JSON writes '/' as "\/", so this raw-text check must use the escaped form,
    // which parsing would hide.
    EXPECT_THAT(json.standardOutput, HasSubstr(R"("detail":"\/Apps\/Palavox")"));
    EXPECT_EQ(nlohmann::json::parse(json.standardOutput).size(), 4u);

    const std::string table = onTerminal(app, {"destinations", "list"});
    EXPECT_THAT(table,
                HasSubstr("│ ID                                   │ KIND    │ NAME         │ DETAIL            │\n"));
    EXPECT_THAT(table,
                HasSubstr("│ 8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0004 │ notion  │ Notion       │ -                 │\n"));
}

TEST(DestinationsCommand, NeedsTheSendsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "-"}});
    expectFailure(piped(app, {"destinations", "list"}), 2,
                  "Palavox 1.39 does not support sending to destinations. Update Palavox.\n");
}

// ---------------------------------------------------------------------------------------------
// prompts

TEST(PromptsCommand, ListWithAndWithoutScope) {
    StandinProcess app(standin);
    // The five saved prompts, one row each: id, scope, built-in flag and title.
    const auto all = piped(app, {"prompts", "list"});
    EXPECT_EQ(all.exitCode, 0) << all.standardError;
    EXPECT_EQ(lineCount(all.standardOutput), 5u);
    EXPECT_THAT(all.standardOutput, StartsWith("7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0001\tsummarization\ttrue\t"
                                               "Meeting notes\n"));

    // --scope keeps only the rows of that scope, here the two dictation prompts.
    EXPECT_EQ(piped(app, {"prompts", "list", "--scope", "dictation"}).standardOutput,
              linesOf({"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0003\tdictation\ttrue\tClean up dictation",
                       "7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0005\tdictation\tfalse\tFormal email"}));

    const std::string table = onTerminal(app, {"prompts", "list", "--scope", "dictation"});
    // On a terminal the built-in flag reads yes or no, where the pipe rows show true or false.
    EXPECT_THAT(table,
                HasSubstr("│ ID                                   │ SCOPE     │ BUILT-IN │ TITLE              │\n"));
    EXPECT_THAT(table,
                HasSubstr("│ 7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0005 │ dictation │ no       │ Formal email       │\n"));
}

// Lists prompts as JSON and searches them by id. If the id is absent it returns a null value, so
// the caller's at() throws and the test fails.
nlohmann::json promptById(const StandinProcess& app, const std::string& id) {
    const auto list = nlohmann::json::parse(piped(app, {"prompts", "list", "--json"}).standardOutput);
    for (const auto& prompt : list)
        if (prompt.at("id") == id) return prompt;
    return nullptr;
}

TEST(PromptsCommand, AddShowsIdAndTitleAndDefaultsToSummarization) {
    StandinProcess app(standin);
    const auto result = piped(app, {"prompts", "add", "--title", "Risks", "--body", "List the risks."});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // add prints "<id>  <title>", so the id is everything before the two spaces and the title.
    const auto separator = result.standardOutput.find("  Risks\n");
    ASSERT_NE(separator, std::string::npos) << result.standardOutput;
    const auto prompt = promptById(app, result.standardOutput.substr(0, separator));
    // No --scope was given, so the stored prompt must have the default scope, summarization.
    EXPECT_EQ(prompt.at("scope"), "summarization");
    EXPECT_EQ(prompt.at("body"), "List the risks.");
}

TEST(PromptsCommand, AddFromAFileKeepsTheBodyUnchanged) {
    StandinProcess app(standin);
    TempFolder folder;
    const auto path = folder.path() / "body.txt";
    // UTF-8 text with a trailing newline, written in binary mode. The stored body must keep every
    // byte, including that final newline.
    std::ofstream(path, std::ios::binary) << "Résumé in two lines.\nSecond line.\n";
    const auto result = piped(app, {"prompts", "add", "--title", "From file", "--body-file", path.string(), "--scope",
                                    "dictation", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const auto prompt = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(prompt.at("body"), "Résumé in two lines.\nSecond line.\n");
    EXPECT_EQ(prompt.at("scope"), "dictation");
    EXPECT_EQ(prompt.at("title"), "From file");
}

TEST(PromptsCommand, EditChangesOnlyWhatIsGiven) {
    StandinProcess app(standin);
    // edit with no options changes nothing and prints the prompt's id and current title.
    EXPECT_EQ(outputOf(app, {"prompts", "edit", actionItemsPromptId}), actionItemsPromptId + "  Action items\n");

    const auto renamed = piped(app, {"prompts", "edit", actionItemsPromptId, "--title", "To-dos"});
    // Only the title changes here. The body-file edit below keeps this title, so options that are
    // left out keep their stored values.
    EXPECT_EQ(renamed.standardOutput, actionItemsPromptId + "  To-dos\n");

    TempFolder folder;
    const auto path = folder.path() / "body.txt";
    std::ofstream(path) << "New body\n";
    const auto json = piped(app, {"prompts", "edit", actionItemsPromptId, "--body-file", path.string(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.standardError;
    const auto prompt = nlohmann::json::parse(json.standardOutput);
    // The body comes from the file exactly, with its newline.
    EXPECT_EQ(prompt.at("body"), "New body\n");
    EXPECT_EQ(prompt.at("title"), "To-dos");
}

TEST(PromptsCommand, RemoveDeletesThePrompt) {
    StandinProcess app(standin);
    EXPECT_EQ(outputOf(app, {"prompts", "rm", actionItemsPromptId}), "");
    EXPECT_THAT(piped(app, {"prompts", "list"}).standardOutput, Not(HasSubstr(actionItemsPromptId)));
    EXPECT_THAT(piped(app, {"prompts", "rm", actionItemsPromptId}).standardError, StartsWith("API error (404): "));
}

TEST(PromptsCommand, EveryLeafNeedsThePromptsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "summaries,replacements"}});
    for (const auto& arguments : {std::vector<std::string>{"prompts", "list"},
                                  std::vector<std::string>{"prompts", "add", "--title", "T", "--body", "B"},
                                  std::vector<std::string>{"prompts", "edit", actionItemsPromptId},
                                  std::vector<std::string>{"prompts", "rm", actionItemsPromptId}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = piped(app, arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, "Palavox 1.39 does not support prompts. Update Palavox.\n");
    }
}

// ---------------------------------------------------------------------------------------------
// replacements

TEST(ReplacementsCommand, ListOnAPipeAndOnATerminal) {
    StandinProcess app(standin);
    const auto result = piped(app, {"replacements", "list"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // The first line is the case-sensitivity setting. After it comes one row per rule: id,
    // original text and replacement.
    EXPECT_EQ(result.standardOutput,
              linesOf({"case-sensitive: off", "2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0001\tpalavox\tPalavox",
                       "2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0002\tk8s\tKubernetes",
                       "2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0003\tteh\tthe"}));

    const std::string table = onTerminal(app, {"replacements", "list"});
    // On a terminal the setting line still comes first, above the table.
    EXPECT_THAT(table, StartsWith("case-sensitive: off\n┌"));
    EXPECT_THAT(table, HasSubstr("│ ID                                   │ ORIGINAL │ REPLACEMENT │\n"));
    EXPECT_THAT(table, HasSubstr("│ 2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0002 │ k8s      │ Kubernetes  │\n"));

    // The JSON is an object rather than an array: the setting under caseSensitive and the rules
    // under items.
    const auto json = nlohmann::json::parse(piped(app, {"replacements", "list", "--json"}).standardOutput);
    EXPECT_EQ(json.at("caseSensitive"), false);
    EXPECT_EQ(json.at("items").size(), 3u);
}

TEST(ReplacementsCommand, AddAndRemove) {
    StandinProcess app(standin);
    const auto added = piped(app, {"replacements", "add", "pala vox", "Palavox app"});
    ASSERT_EQ(added.exitCode, 0) << added.standardError;
    // add prints "<id>  <original> -> <replacement>". Both texts keep their inner spaces, and the
    // id is the text before the two spaces.
    const auto separator = added.standardOutput.find("  pala vox -> Palavox app\n");
    ASSERT_NE(separator, std::string::npos) << added.standardOutput;
    const std::string id = added.standardOutput.substr(0, separator);
    EXPECT_THAT(piped(app, {"replacements", "list"}).standardOutput, HasSubstr(id + "\tpala vox\tPalavox app\n"));

    // rm prints nothing, and the rule disappears from the list.
    EXPECT_EQ(outputOf(app, {"replacements", "rm", id}), "");
    EXPECT_THAT(piped(app, {"replacements", "list"}).standardOutput, Not(HasSubstr(id)));

    const auto json = piped(app, {"replacements", "add", "a/b", "c", "--json"});
    ASSERT_EQ(json.exitCode, 0);
    // The JSON output writes '/' as "\/", so the raw text is matched with the escaped form.
    EXPECT_THAT(json.standardOutput, HasSubstr(R"("original":"a\/b","replacement":"c"})"));
}

TEST(ReplacementsCommand, CaseSensitivityOnAndOff) {
    StandinProcess app(standin);
    // Setting the value prints the new state. The list then starts with it, and "off" restores it.
    const auto on = piped(app, {"replacements", "case-sensitive", "on"});
    EXPECT_EQ(on.exitCode, 0) << on.standardError;
    EXPECT_EQ(on.standardOutput, "case-sensitive: on\n");
    EXPECT_THAT(piped(app, {"replacements", "list"}).standardOutput, StartsWith("case-sensitive: on\n"));
    EXPECT_EQ(piped(app, {"replacements", "case-sensitive", "off"}).standardOutput, "case-sensitive: off\n");
}

TEST(ReplacementsCommand, EveryLeafNeedsTheReplacementsFeature) {
    StandinProcess app(standin, {{"PALAVOX_STANDIN_FEATURES", "prompts"}});
    for (const auto& arguments :
         {std::vector<std::string>{"replacements", "list"}, std::vector<std::string>{"replacements", "add", "a", "b"},
          std::vector<std::string>{"replacements", "rm", "x"},
          std::vector<std::string>{"replacements", "case-sensitive", "off"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = piped(app, arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, "Palavox 1.39 does not support word replacements. Update Palavox.\n");
    }
}

}  // namespace
