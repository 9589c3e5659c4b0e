// SPDX-License-Identifier: Apache-2.0
// Help text layout, the help subcommand, groups without a run step, and the version flag.

#include "TestSupport.h"

namespace {

using ArgumentParser::Outcome;

// Checks the help screens and the --version flag against exact expected text. Each expected screen
// is a raw string. A HelpCase points at one of them, together with the words to parse and the
// width to wrap at, and HelpOutput expects that text on standard output, nothing on standard error
// and status 0. Plain tests build small trees with Command to check long labels, discussion
// paragraphs, hidden arguments and subcommands, and that --version exists only when the tree
// defines a version. The last test shows that 'help' is read as a subcommand only where
// subcommands are looked up.
const std::string rootHelp = R"(OVERVIEW: Control Palavox from the terminal over its local Developer API.

USAGE: palavox <subcommand>

OPTIONS:
  --version               Show the version.
  -h, --help              Show help information.

SUBCOMMANDS:
  status                  Show app and Developer API status.
  stt                     Speech-to-text (transcription) models (subcommands:
                          list, select).
  llm                     LLM configurations used for summaries and AI features
                          (subcommand: list).
  transcribe              Transcribe an audio or video file, an http(s) URL
                          (YouTube etc.), or a recording already in History
                          (--id).
  history                 List past transcriptions.
  transcript              A transcript's text (subcommands: show, delete,
                          rename).
  summary                 A transcript's AI summary (subcommands: show, delete).
  summarize               Summarize a transcript with Palavox's active AI model.
  destinations            Send to destinations set up in the app (subcommands:
                          list).
  send                    Send a recording to a destination set up in Palavox →
                          Settings → Integrations.
  prompts                 Saved prompts used by `summarize` (subcommands: list,
                          add, edit, rm).
  replacements            Word replacement rules applied to new transcripts
                          (subcommands: list, add, rm, case-sensitive).
  export                  Export a transcript to txt, srt, vtt, json, or md.
  mcp                     Run Palavox as an MCP server, speaking JSON-RPC over
                          stdio.

  See 'palavox help <subcommand>' for detailed help.

)";

// At 80 columns the usage breaks between elements, and the continuation lines up under the text
// after 'USAGE: '. Values and defaults are appended in parentheses after an option's own help.
const std::string transcribeHelp = R"(OVERVIEW: Transcribe an audio or video file, an http(s) URL (YouTube etc.), or a
recording already in History (--id).

USAGE: palavox transcribe [<file>] [--id <id>] [--force] [--model <model>]
       [--persist|--no-persist] [--json] [--format <format>]

ARGUMENTS:
  <file>                  Path to the media file, or an http(s) URL.

OPTIONS:
  --id <id>               Transcribe this recording from History in place (see
                          `palavox history`).
  --force                 With --id: transcribe again even if the recording is
                          already transcribed.
  --model <model>         Voice model id to transcribe with (defaults to the
                          active model).
  --persist/--no-persist  Save the transcription to Palavox's history. (default:
                          --persist)
  --json                  Print the full job status as JSON instead of plain
                          text.
  --format <format>       Output format: txt, srt, vtt, json, or md. (values:
                          txt, srt, vtt, json, md; default: txt)
  --version               Show the version.
  -h, --help              Show help information.

)";

// A group lists its subcommands and points to 'help stt <subcommand>'. It has no ARGUMENTS
// section.
const std::string sttHelp = R"(OVERVIEW: Speech-to-text (transcription) models (subcommands: list, select).

USAGE: palavox stt <subcommand>

OPTIONS:
  --version               Show the version.
  -h, --help              Show help information.

SUBCOMMANDS:
  list                    List installed voice models.
  select                  Select the active voice model.

  See 'palavox help stt <subcommand>' for detailed help.

)";

// The default subcommand carries '(default)' after its name, inside the label column.
const std::string transcriptHelp = R"(OVERVIEW: A transcript's text (subcommands: show, delete, rename).

USAGE: palavox transcript <subcommand>

OPTIONS:
  --version               Show the version.
  -h, --help              Show help information.

SUBCOMMANDS:
  show (default)          Print a transcript's text.
  delete                  Permanently delete a recording and its transcript.
                          This cannot be undone.
  rename                  Rename a recording.

  See 'palavox help transcript <subcommand>' for detailed help.

)";

const std::string statusHelp = R"(OVERVIEW: Show app and Developer API status.

USAGE: palavox status [--json]

OPTIONS:
  --json                  Print full status as JSON.
  --version               Show the version.
  -h, --help              Show help information.

)";

// Help text starts 26 characters in. The label '--body-file <body-file>' ends at 25, so one space
// still separates it from its text and the text does not drop to the next line.
const std::string promptsAddHelp = R"(OVERVIEW: Add a prompt.

USAGE: palavox prompts add --title <title> [--body <body>]
       [--body-file <body-file>] [--scope <scope>] [--json]

OPTIONS:
  --title <title>         Prompt title.
  --body <body>           Prompt body text. Exactly one of --body/--body-file is
                          required.
  --body-file <body-file> Read the prompt body from this file instead of --body.
  --scope <scope>         Prompt scope: summarization or dictation. (default:
                          summarization)
  --json                  Print the created prompt as JSON.
  --version               Show the version.
  -h, --help              Show help information.

)";

// At 50 columns the usage breaks between elements, never inside "[--output <output>]".
const std::string exportHelpAt50 = R"(OVERVIEW: Export a transcript to txt, srt, vtt,
json, or md.

USAGE: palavox export <id> [--format <format>]
       [--output <output>]

ARGUMENTS:
  <id>                    Transcription id.

OPTIONS:
  --format <format>       Export format: txt, srt,
                          vtt, json, or md.
                          (values: txt, srt, vtt,
                          json, md; default: txt)
  -o, --output <output>   Write to this file
                          instead of stdout.
  --version               Show the version.
  -h, --help              Show help information.

)";

// One help check: the words to parse, the width the help is wrapped to, and the expected text.
struct HelpCase {
    std::vector<std::string> words;
    // Width given to outcomeOf. Every case uses 80 except export, which uses 50.
    std::size_t columns;
    // Points at one of this file's namespace-scope strings, so the pointer stays valid for the
    // whole run and the cases share the text.
    const std::string* expected;
};

// Names a failing case by its joined words and its width, e.g. 'export --help at 50'.
void PrintTo(const HelpCase& helpCase, std::ostream* out) {
    *out << parsertest::joinedWords(helpCase.words) << " at " << helpCase.columns;
}

class HelpOutput : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpOutput, PrintsExactHelpOnStandardOutput) {
    const auto& helpCase = GetParam();
    // Help goes to standard output with status 0, where usage errors go to standard error with
    // status 64.
    const auto outcome = parsertest::outcomeOf(helpCase.words, helpCase.columns);
    EXPECT_EQ(outcome.standardOutput, *helpCase.expected);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(outcome.exitCode, 0);
}

// Every spelling of a help request reaches the same text: --help, -h, 'help <cmd>' and '<group>
// help <sub>'. A -h anywhere beats an invalid value and an unknown option earlier on the line.
INSTANTIATE_TEST_SUITE_P(
    Layout, HelpOutput,
    testing::Values(HelpCase{{"--help"}, 80, &rootHelp}, HelpCase{{"-h"}, 80, &rootHelp},
                    HelpCase{{"help"}, 80, &rootHelp}, HelpCase{{"transcribe", "--help"}, 80, &transcribeHelp},
                    // Help wins over every other word, broken ones included.
                    HelpCase{{"transcribe", "--format", "MD", "--bogus", "-h"}, 80, &transcribeHelp},
                    HelpCase{{"help", "transcribe"}, 80, &transcribeHelp},
                    // A group without a run step prints its help when called alone.
                    HelpCase{{"stt"}, 80, &sttHelp}, HelpCase{{"stt", "--help"}, 80, &sttHelp},
                    HelpCase{{"help", "stt"}, 80, &sttHelp}, HelpCase{{"transcript", "--help"}, 80, &transcriptHelp},
                    HelpCase{{"transcript", "help"}, 80, &transcriptHelp},
                    HelpCase{{"help", "transcript"}, 80, &transcriptHelp},
                    HelpCase{{"status", "--help"}, 80, &statusHelp}, HelpCase{{"help", "status"}, 80, &statusHelp},
                    HelpCase{{"prompts", "add", "-h"}, 80, &promptsAddHelp},
                    HelpCase{{"prompts", "help", "add"}, 80, &promptsAddHelp},
                    HelpCase{{"export", "--help"}, 50, &exportHelpAt50}));

// A label longer than the label column, here '--custom-prompt <custom-prompt>' at 31 characters,
// pushes its help onto the next line at the text column. The camelCase key is shown in dashed
// form, a flag with empty help prints its label alone, and a hidden option appears in neither the
// usage nor OPTIONS.
TEST(HelpLayout, LongLabelPutsTextOnTheNextLine) {
    using namespace ArgumentParser;
    const auto root =
        Command("tool")
            .withAbstract("Summarize.")
            .withDiscussion("Runs one job.\n\nThe job is polled every second.")
            .withArguments({option("customPrompt", "Use this instruction text instead of a saved prompt."),
                            option("secret", "Not shown.").hidden(), flag("json", "")});
    // std::get throws if parse returned an Invocation, which would fail the test. --help must
    // yield an Outcome.
    const auto outcome = std::get<Outcome>(parse(root, {"--help"}));
    // No --version line appears because this tree sets no version. The blank line in the
    // discussion is kept between its paragraphs.
    EXPECT_EQ(outcome.standardOutput, R"(OVERVIEW: Summarize.

Runs one job.

The job is polled every second.

USAGE: tool [--custom-prompt <custom-prompt>] [--json]

OPTIONS:
  --custom-prompt <custom-prompt>
                          Use this instruction text instead of a saved prompt.
  --json
  -h, --help              Show help information.

)");
}

TEST(HelpLayout, HiddenSubcommandsAreLeftOutButStillRun) {
    using namespace ArgumentParser;
    const auto root = Command("tool").withSubcommands(
        {Command("shown").withAbstract("Shown."), Command("secret").withAbstract("Secret.").hiddenFromHelp()});
    // A group called with no words prints its help. There is no OVERVIEW line because the root has
    // no abstract, and the hidden subcommand is missing from SUBCOMMANDS.
    const auto help = std::get<Outcome>(parse(root, {})).standardOutput;
    EXPECT_EQ(help, R"(USAGE: tool <subcommand>

OPTIONS:
  -h, --help              Show help information.

SUBCOMMANDS:
  shown                   Shown.

  See 'tool help <subcommand>' for detailed help.

)");
    // Hiding affects only the listing: 'secret' still parses to a runnable Invocation.
    EXPECT_TRUE(std::holds_alternative<Invocation>(parse(root, {"secret"})));
}

// Each parameter is one word list that contains --version somewhere in the palavox tree.
class VersionFlag : public testing::TestWithParam<std::vector<std::string>> {};

// --version is honoured at any depth, and, as the mcp case shows, even after an unknown option
// that would otherwise be a usage error.
TEST_P(VersionFlag, PrintsTheVersion) {
    const auto outcome = parsertest::outcomeOf(GetParam());
    // The version text ends in one newline, and nothing else is printed.
    EXPECT_EQ(outcome.standardOutput, "1.39\n");
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(outcome.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(AnyCommand, VersionFlag,
                         testing::Values(std::vector<std::string>{"--version"},
                                         std::vector<std::string>{"stt", "list", "--version"},
                                         std::vector<std::string>{"transcribe", "--version"},
                                         std::vector<std::string>{"transcript", "--version"},
                                         std::vector<std::string>{"mcp", "--bogus", "--version"}));

// --version is not built in. A tree without a version treats it as an unknown option: status 64,
// no hint and no Help line.
TEST(VersionFlagWithoutVersion, IsAnUnknownOption) {
    using namespace ArgumentParser;
    const Command root("tool");
    const auto outcome = std::get<Outcome>(parse(root, {"--version"}));
    EXPECT_EQ(outcome.exitCode, 64);
    EXPECT_EQ(outcome.standardError,
              "Error: Unknown option '--version'\nUsage: tool\n  See 'tool --help' for more information.\n");
}

TEST(HelpSubcommand, LeafArgumentsAfterHelpAreNotSubcommands) {
    // "help" is only a subcommand word where subcommands are looked up; as a value it stays a value.
    auto result = parsertest::parseWords({"stt", "select", "help"});
    ASSERT_TRUE(std::holds_alternative<ArgumentParser::Invocation>(result));
    // stt select takes a positional keyed 'id', and the word 'help' is stored there as that
    // argument's value.
    EXPECT_EQ(std::get<ArgumentParser::Invocation>(result).values.value("id"), "help");
}

}  // namespace
