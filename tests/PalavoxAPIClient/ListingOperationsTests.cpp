// SPDX-License-Identifier: Apache-2.0
// The list texts of the runner: table on a terminal, tab-separated lines otherwise, empty-list
// messages, model marks and filters, local dates and durations.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TextTable.h"

#include "support/FakeAPIClient.h"
#include "support/NamedCase.h"
#include "support/RunnerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using PalavoxAPI::CommandRunner;
using PalavoxAPI::Destination;
using PalavoxAPI::IntelligenceModel;
using PalavoxAPI::Prompt;
using PalavoxAPI::Replacement;
using PalavoxAPI::ReplacementList;
using PalavoxAPI::SummaryEntry;
using PalavoxAPI::TableRow;
using PalavoxAPI::TextTable;
using PalavoxAPI::TranscriptionSummaryRow;
using PalavoxAPI::VoiceModel;
using testsupport::operator<<;

// Looks the zone up in the date library's time-zone database, by IANA name.
const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

// Builds the expected table with the same renderer the listings use, so these tests check the
// cells and not the box drawing.
std::string table(std::vector<std::string> headers, const std::vector<TableRow>& rows) {
    return TextTable(std::move(headers)).render(rows);
}

// ---------------------------------------------------------------------------------------------
// Voice models

VoiceModel voiceModel(std::string id, std::optional<bool> active, std::optional<bool> downloaded,
                      std::optional<bool> cloud) {
    // The name is derived from the id and the provider is fixed, so only the three flags vary
    // between cases.
    return VoiceModel{id, "Name " + id, "Maker", active, downloaded, cloud};
}

struct VoiceMarkCase {
    std::string name;
    // Each flag may be absent, and absence is a case of its own in the table below.
    std::optional<bool> isActive, isDownloaded, isCloud;
    std::string mark;
    std::string type;
};

class VoiceModelMarks : public ::testing::TestWithParam<VoiceMarkCase> {};

TEST_P(VoiceModelMarks, MarkTypeAndFilter) {
    const auto& c = GetParam();
    const std::vector<VoiceModel> models = {voiceModel("m1", c.isActive, c.isDownloaded, c.isCloud)};
    // Line form: mark, space, id, then tab-separated name, type and provider in parentheses.
    const std::string line = c.mark + " m1\tName m1\t" + c.type + "\t(Maker)";

    // With showAll set, the model is listed whatever its mark.
    EXPECT_EQ(CommandRunner::modelsText(models, true, false), line);
    const std::string filtered = CommandRunner::modelsText(models, false, false);
    // Without showAll, only "x" models are dropped; when none remain, the message points to --all.
    if (c.mark == "x") {
        EXPECT_EQ(filtered, "No available voice models. Use --all to see models that aren't downloaded.");
    } else {
        EXPECT_EQ(filtered, line);
    }
    // The table has the mark as its first column, under a blank header, and drops the provider's
    // parentheses.
    EXPECT_EQ(CommandRunner::modelsText(models, true, true),
              table({" ", "ID", "NAME", "TYPE", "PROVIDER"}, {{c.mark, "m1", "Name m1", c.type, "Maker"}}));
}

// Per these cases, "*" comes from an active model alone. Otherwise a model shows "x" when neither
// downloaded nor cloud is true and at least one of them is known to be false, as in (absent,
// absent, false). Type is "cloud" when isCloud is true, "-" when all three flags are absent, and
// on-device otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceModelMarks,
    ::testing::Values(VoiceMarkCase{"ActiveOnDevice", true, true, false, "*", "on-device"},
                      VoiceMarkCase{"ActiveButNotDownloaded", true, false, false, "*", "on-device"},
                      VoiceMarkCase{"Downloaded", false, true, false, " ", "on-device"},
                      VoiceMarkCase{"Cloud", std::nullopt, false, true, " ", "cloud"},
                      VoiceMarkCase{"CloudOnly", std::nullopt, std::nullopt, true, " ", "cloud"},
                      VoiceMarkCase{"NothingKnown", std::nullopt, std::nullopt, std::nullopt, " ", "-"},
                      VoiceMarkCase{"NotDownloadedCloudAbsent", false, false, std::nullopt, "x", "on-device"},
                      VoiceMarkCase{"NotDownloadedNotCloud", std::nullopt, false, false, "x", "on-device"},
                      VoiceMarkCase{"DownloadedAbsentNotCloud", std::nullopt, std::nullopt, false, "x", "on-device"}),
    testsupport::caseName);

// An empty input gives its own message, whatever the flags, and the filtered-empty message does
// not appear.
TEST(ModelsText, EmptyListMessageInBothForms) {
    for (bool showAll : {false, true}) {
        for (bool tty : {false, true}) {
            EXPECT_EQ(CommandRunner::modelsText({}, showAll, tty), "No voice models installed.");
        }
    }
}

// Filtering removes b ("x") and keeps a and c in their input order; lines are joined by newlines
// with no trailing one.
TEST(ModelsText, FilterKeepsOrderOfUsableModels) {
    const std::vector<VoiceModel> models = {
        voiceModel("a", false, true, false),
        voiceModel("b", false, false, false),
        voiceModel("c", true, true, false),
    };
    EXPECT_EQ(CommandRunner::modelsText(models, false, false),
              "  a\tName a\ton-device\t(Maker)\n* c\tName c\ton-device\t(Maker)");
    EXPECT_EQ(CommandRunner::modelsText(models, true, false),
              "  a\tName a\ton-device\t(Maker)\nx b\tName b\ton-device\t(Maker)\n* c\tName c\ton-device\t(Maker)");
}

TEST(ModelsText, TerminalTableLayout) {
    // Each column is as wide as its widest cell plus one space on each side; TYPE widens to the
    // nine characters of "on-device".
    const std::vector<VoiceModel> models = {{"p", "P", "N", true, true, false}};
    EXPECT_EQ(CommandRunner::modelsText(models, false, true),
              "┌───┬────┬──────┬───────────┬──────────┐\n"
              "│   │ ID │ NAME │ TYPE      │ PROVIDER │\n"
              "├───┼────┼──────┼───────────┼──────────┤\n"
              "│ * │ p  │ P    │ on-device │ N        │\n"
              "└───┴────┴──────┴───────────┴──────────┘");
}

// ---------------------------------------------------------------------------------------------
// LLM configurations

struct LLMCase {
    std::string name;
    std::optional<bool> isActive, isLocal, isAvailable;
    // modelId may be absent; the MODEL column then shows "-".
    std::optional<std::string> modelId;
    std::string mark;
    std::string type;
};

class LLMMarks : public ::testing::TestWithParam<LLMCase> {};

TEST_P(LLMMarks, MarkTypeModelAndFilter) {
    const auto& c = GetParam();
    const std::vector<IntelligenceModel> models = {
        IntelligenceModel{"id-1", "Maker", "Config", c.isActive, c.modelId, c.isLocal, c.isAvailable}};
    // The same fallback applies in both forms.
    const std::string model = c.modelId.value_or("-");
    // Line form: mark, space, configuration name, then model, type and provider in parentheses;
    // the id never appears.
    const std::string line = c.mark + " Config\t" + model + "\t" + c.type + "\t(Maker)";

    EXPECT_EQ(CommandRunner::llmText(models, true, false), line);
    const std::string filtered = CommandRunner::llmText(models, false, false);
    if (c.mark == "x") {
        EXPECT_EQ(filtered,
                  "No available LLM configurations. Use --all to see configurations that aren't ready to use.");
    } else {
        EXPECT_EQ(filtered, line);
    }
    // The id is never shown.
    EXPECT_EQ(CommandRunner::llmText(models, true, true),
              table({" ", "NAME", "MODEL", "TYPE", "PROVIDER"}, {{c.mark, "Config", model, c.type, "Maker"}}));
}

// "*" comes from an active configuration, even an unavailable one. "x" comes from an inactive one
// whose isAvailable is false, and absent availability counts as usable. Type follows isLocal: true
// is local, false is cloud, absent is "-".
INSTANTIATE_TEST_SUITE_P(Cases, LLMMarks,
                         ::testing::Values(LLMCase{"ActiveCloud", true, false, true, "gpt-4.1", "*", "cloud"},
                                           LLMCase{"ActiveUnavailable", true, true, false, "llama", "*", "local"},
                                           LLMCase{"AvailableLocal", false, true, true, "llama", " ", "local"},
                                           LLMCase{"AvailabilityAbsentIsUsable", std::nullopt, false, std::nullopt, "m",
                                                   " ", "cloud"},
                                           LLMCase{"LocalityAbsent", std::nullopt, std::nullopt, true, "m", " ", "-"},
                                           LLMCase{"NoModelId", std::nullopt, false, true, std::nullopt, " ", "cloud"},
                                           LLMCase{"Unavailable", false, true, false, "llama", "x", "local"}),
                         testsupport::caseName);

// The empty message is the same with any flags.
TEST(LLMText, EmptyListMessageInBothForms) {
    EXPECT_EQ(CommandRunner::llmText({}, false, false), "No LLM configurations found.");
    EXPECT_EQ(CommandRunner::llmText({}, true, true), "No LLM configurations found.");
}

// ---------------------------------------------------------------------------------------------
// Destinations (the runner's own terminal test decides the form)

// The runner's own terminal test decides the form; times are shown in Berlin.
class TerminalRunner : public testsupport::RunnerFixture {
  protected:
    // Set before any runner is built, so the history and summary dates those runners print are
    // shown in Berlin time.
    TerminalRunner() { timeZone = berlin(); }

    CommandRunner runnerWithTerminal(bool tty) {
        // The flag must be set before runner() builds the runner, which reads it when built.
        onTerminal = tty;
        return runner();
    }
};

class DestinationsListText : public TerminalRunner {};

// destinationsListText is a member function, so its form comes from the runner's own terminal
// flag, not from an argument.
TEST_F(DestinationsListText, FormsAndMissingDetail) {
    const std::vector<Destination> destinations = {{"d1", "webhook", "Team hook", "hooks.example.com"},
                                                   {"d2", "notion", "Notion", std::nullopt}};
    // A missing detail shows as "-" in both forms.
    EXPECT_EQ(runnerWithTerminal(false).destinationsListText(destinations),
              "d1\twebhook\tTeam hook\thooks.example.com\nd2\tnotion\tNotion\t-");
    EXPECT_EQ(runnerWithTerminal(true).destinationsListText(destinations),
              table({"ID", "KIND", "NAME", "DETAIL"},
                    {{"d1", "webhook", "Team hook", "hooks.example.com"}, {"d2", "notion", "Notion", "-"}}));
}

TEST_F(DestinationsListText, EmptyListMessageInBothForms) {
    EXPECT_EQ(runnerWithTerminal(false).destinationsListText({}), "No destinations found.");
    EXPECT_EQ(runnerWithTerminal(true).destinationsListText({}), "No destinations found.");
}

// ---------------------------------------------------------------------------------------------
// Prompts

TEST(PromptsListText, BuiltInReadsYesNoInTheTableAndTrueFalseInLines) {
    // Only id, scope, built-in flag and title are listed; the last two fields are not shown in
    // either form.
    const std::vector<Prompt> prompts = {
        {"p1", "Meeting notes", "body", "summarization", true, "star", "blue"},
        {"p2", "Formal email", "body", "dictation", false, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(CommandRunner::promptsListText(prompts, false),
              "p1\tsummarization\ttrue\tMeeting notes\np2\tdictation\tfalse\tFormal email");
    EXPECT_EQ(CommandRunner::promptsListText(prompts, true),
              table({"ID", "SCOPE", "BUILT-IN", "TITLE"},
                    {{"p1", "summarization", "yes", "Meeting notes"}, {"p2", "dictation", "no", "Formal email"}}));
}

TEST(PromptsListText, EmptyListMessageInBothForms) {
    EXPECT_EQ(CommandRunner::promptsListText({}, false), "No prompts found.");
    EXPECT_EQ(CommandRunner::promptsListText({}, true), "No prompts found.");
}

// ---------------------------------------------------------------------------------------------
// Replacements

TEST(ReplacementsListText, NoRulesGivesTwoLines) {
    // The case-sensitivity line comes first even when there are no rules, and the table flag does
    // not change it.
    EXPECT_EQ(CommandRunner::replacementsListText(ReplacementList{true, {}}, false),
              "case-sensitive: on\nNo replacements found.");
    EXPECT_EQ(CommandRunner::replacementsListText(ReplacementList{false, {}}, true),
              "case-sensitive: off\nNo replacements found.");
}

TEST(ReplacementsListText, CaseLineThenRules) {
    // With rules, the case line stays outside the table, and the table is appended below it.
    const ReplacementList list{false, {Replacement{"r1", "teh", "the"}, Replacement{"r2", "k8s", "Kubernetes"}}};
    EXPECT_EQ(CommandRunner::replacementsListText(list, false),
              "case-sensitive: off\nr1\tteh\tthe\nr2\tk8s\tKubernetes");
    EXPECT_EQ(CommandRunner::replacementsListText(list, true),
              "case-sensitive: off\n" +
                  table({"ID", "ORIGINAL", "REPLACEMENT"}, {{"r1", "teh", "the"}, {"r2", "k8s", "Kubernetes"}}));
}

// ---------------------------------------------------------------------------------------------
// History

TranscriptionSummaryRow historyRow(std::string id, std::string date, std::optional<std::int64_t> duration) {
    // Fields in order: id, name, date, a second timestamp, duration in milliseconds, a kind and a
    // flag; only id, date, duration and name are listed.
    return TranscriptionSummaryRow{id,        "Name " + id, std::move(date), "2024-01-01T00:00:00Z", duration,
                                   "meeting", true};
}

// Dates with whole seconds and a Z or an offset become local "YYYY-MM-DD HH:MM": 22:30Z is 00:30
// the next day in Berlin (UTC+2 in May), and 22:30+02:00 stays 22:30. The fractional date and
// "yesterday" are kept as text. Durations truncate to whole seconds as minutes:seconds, with
// minutes not rolled into hours: 59999 ms gives 0:59, and 3723000 ms is 3723 s, which gives 62:03.
// An absent duration gives an empty cell.
TEST(HistoryText, TableShowsLocalDatesAndDurations) {
    const std::vector<TranscriptionSummaryRow> rows = {
        historyRow("r1", "2024-05-01T22:30:00Z", 59999),
        historyRow("r2", "2024-05-01T22:30:00.123Z", 60000),
        historyRow("r3", "2024-05-01T22:30:00+02:00", std::nullopt),
        historyRow("r4", "yesterday", 3723000),
    };
    EXPECT_EQ(CommandRunner::historyText(rows, true, berlin()),
              table({"ID", "DATE", "DURATION", "NAME"}, {{"r1", "2024-05-02 00:30", "0:59", "Name r1"},
                                                         {"r2", "2024-05-01T22:30:00.123Z", "1:00", "Name r2"},
                                                         {"r3", "2024-05-01 22:30", "", "Name r3"},
                                                         {"r4", "yesterday", "62:03", "Name r4"}}));
}

// Lines give programs the date exactly as received, while the duration is still formatted; an
// absent one leaves an empty field between two tabs.
TEST(HistoryText, LinesKeepTheDateTextAndAnEmptyDurationCell) {
    const std::vector<TranscriptionSummaryRow> rows = {
        historyRow("r1", "2024-05-01T22:30:00Z", 59999),
        historyRow("r2", "2024-05-01T22:30:00Z", std::nullopt),
    };
    EXPECT_EQ(CommandRunner::historyText(rows, false, berlin()),
              "r1\t2024-05-01T22:30:00Z\t0:59\tName r1\nr2\t2024-05-01T22:30:00Z\t\tName r2");
}

TEST(HistoryText, EmptyListMessageInBothForms) {
    EXPECT_EQ(CommandRunner::historyText({}, false, berlin()), "No transcriptions found.");
    EXPECT_EQ(CommandRunner::historyText({}, true, berlin()), "No transcriptions found.");
}

// The zone argument alone decides the date: 22:30Z is 18:30 in New York, at UTC-4 in May.
TEST(HistoryText, TimeZoneDecidesTheShownDate) {
    const std::vector<TranscriptionSummaryRow> rows = {historyRow("r1", "2024-05-01T22:30:00Z", 1000)};
    EXPECT_EQ(CommandRunner::historyText(rows, true, date::locate_zone("America/New_York")),
              table({"ID", "DATE", "DURATION", "NAME"}, {{"r1", "2024-05-01 18:30", "0:01", "Name r1"}}));
}

// ---------------------------------------------------------------------------------------------
// Summaries

TEST(SummaryListText, TableAndLines) {
    // Fields: id, creation date, prompt title, a fourth optional field and the text; only id, date
    // and prompt are listed, and a missing prompt shows as "-".
    const std::vector<SummaryEntry> entries = {
        {"s1", "2024-05-01T22:30:00Z", "Meeting notes", "GPT", "text one"},
        {"s2", "2024-05-01T22:30:00.5Z", std::nullopt, std::nullopt, "text two"},
    };
    // Lines keep the creation date as received; the table converts the whole-second one to Berlin
    // time and keeps ".5Z" as text.
    EXPECT_EQ(CommandRunner::summaryListText(entries, false, berlin()),
              "s1\t2024-05-01T22:30:00Z\tMeeting notes\ns2\t2024-05-01T22:30:00.5Z\t-");
    EXPECT_EQ(CommandRunner::summaryListText(entries, true, berlin()),
              table({"SUMMARY-ID", "CREATED", "PROMPT"},
                    {{"s1", "2024-05-02 00:30", "Meeting notes"}, {"s2", "2024-05-01T22:30:00.5Z", "-"}}));
}

TEST(SummaryListText, EmptyListMessageInBothForms) {
    EXPECT_EQ(CommandRunner::summaryListText({}, false, berlin()), "No summaries found.");
    EXPECT_EQ(CommandRunner::summaryListText({}, true, berlin()), "No summaries found.");
}

class Listings : public TerminalRunner {};

// Control characters in the table take caret form (escape as ^[, bell as ^G, carriage return as
// ^M, delete as ^?), and a C1 control takes an M- prefix. Widths are measured on the shown form,
// so the box stays aligned.
TEST_F(Listings, ControlCharactersAreShownBeforeTheTableIsMeasured) {
    const std::vector<TranscriptionSummaryRow> rows = {
        {"r1", "Page \x1b]52;c;eA==\x07title", "yesterday", "", 1000, "web", true},
        {"r2", "Clear\x1b[2J\u009b", "yesterday", "", 1000, "web", true},
    };
    EXPECT_EQ(CommandRunner::historyText(rows, true, berlin()),
              table({"ID", "DATE", "DURATION", "NAME"}, {{"r1", "yesterday", "0:01", "Page ^[]52;c;eA==^Gtitle"},
                                                         {"r2", "yesterday", "0:01", "Clear^[[2JM-^["}}));
    // Lines are for programs: they get the names as the application sent them.
    EXPECT_EQ(CommandRunner::historyText(rows, false, berlin()),
              "r1\tyesterday\t0:01\tPage \x1b]52;c;eA==\x07title\nr2\tyesterday\t0:01\tClear\x1b[2J\u009b");

    // Caret forms apply to replacement cells too, not only to history names.
    const ReplacementList list{false, {Replacement{"r1", "a\rb", "c\x7f"}}};
    EXPECT_EQ(CommandRunner::replacementsListText(list, true),
              "case-sensitive: off\n" + table({"ID", "ORIGINAL", "REPLACEMENT"}, {{"r1", "a^Mb", "c^?"}}));
}

TEST_F(Listings, TabsInCellsAreShownSoTheBoxHolds) {
    const std::vector<Destination> destinations = {{"d1", "webhook", "Team\thook", "a\tb"}};
    const std::vector<Prompt> prompts = {{"p1", "Notes\tshort", "b", "dictation", false, std::nullopt, std::nullopt}};
    const ReplacementList list{true, {Replacement{"r1", "\t", "tab\t\tstop"}}};
    EXPECT_EQ(runnerWithTerminal(true).destinationsListText(destinations),
              table({"ID", "KIND", "NAME", "DETAIL"}, {{"d1", "webhook", "Team^Ihook", "a^Ib"}}));
    EXPECT_EQ(CommandRunner::promptsListText(prompts, true),
              table({"ID", "SCOPE", "BUILT-IN", "TITLE"}, {{"p1", "dictation", "no", "Notes^Ishort"}}));
    EXPECT_EQ(CommandRunner::replacementsListText(list, true),
              "case-sensitive: on\n" + table({"ID", "ORIGINAL", "REPLACEMENT"}, {{"r1", "^I", "tab^I^Istop"}}));
    // Lines are for programs: the tab stays, though it reads as one more column there.
    EXPECT_EQ(CommandRunner::promptsListText(prompts, false), "p1\tdictation\tfalse\tNotes\tshort");
    // The rule's original text is a single tab, so three tabs follow r1: separator, the tab
    // itself, separator.
    EXPECT_EQ(CommandRunner::replacementsListText(list, false), "case-sensitive: on\nr1\t\t\ttab\t\tstop");
}

TEST_F(Listings, WideCellsWidenTheirColumn) {
    // Five letters and one combining mark count six.
    const std::vector<Prompt> prompts = {{"p1", "Cafe\u0301s", "b", "dictation", false, std::nullopt, std::nullopt}};
    const std::string text = CommandRunner::promptsListText(prompts, true);
    // TITLE has five characters, but the six-character cell sets the width, so the header gets one
    // extra space of padding.
    EXPECT_NE(text.find("│ TITLE  │"), std::string::npos) << text;
    EXPECT_NE(text.find("│ Cafe\u0301s │"), std::string::npos) << text;
}

}  // namespace
