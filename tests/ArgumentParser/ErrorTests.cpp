// SPDX-License-Identifier: Apache-2.0
// Usage errors: their exact texts on standard error and exit status 64; nothing on standard output.

#include "TestSupport.h"

namespace {

// Drives the command-line parser with bad word lists and checks the exact error text, the usage
// block and the exit status that come back. Each ErrorCase pairs a word list with its full
// expected standard error. The parameterized UsageErrors test runs each case through
// parsertest::outcomeOf and expects that text, an empty standard output and status 64. The Parsing
// suite covers errors found while matching words, and the Validation suite covers checks run by a
// command's validation step. Two plain tests show how thrown ExitCode, ValidationError, other
// exceptions and non-exception values map to a status and text.
struct ErrorCase {
    // Command-line words after the program name, given to the parser in this order.
    std::vector<std::string> words;
    // The complete standard error, compared whole: the Error line, any Help line, then the two
    // usage lines, each with its trailing newline.
    std::string expectedError;
};

// Lets googletest name a failing case by its joined command words instead of dumping the struct's
// bytes.
void PrintTo(const ErrorCase& errorCase, std::ostream* out) { *out << parsertest::joinedWords(errorCase.words); }

class UsageErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrors, PrintErrorUsageAndHint) {
    const auto& errorCase = GetParam();
    // outcomeOf comes from the shared test support and yields the text of both streams and the
    // exit status for one parse.
    const auto outcome = parsertest::outcomeOf(errorCase.words);
    EXPECT_EQ(outcome.standardError, errorCase.expectedError);
    EXPECT_EQ(outcome.standardOutput, "");
    // Both suites share this check, so errors from parsing and from validation end with the same
    // status.
    EXPECT_EQ(outcome.exitCode, 64);
}

// Shared tails: a usage error for a command ends with that command's usage on one unwrapped line,
// then a pointer to its --help.
const std::string transcribeUsage =
    "Usage: palavox transcribe [<file>] [--id <id>] [--force] [--model <model>] [--persist|--no-persist] [--json] "
    "[--format <format>]\n"
    "  See 'palavox transcribe --help' for more information.\n";

const std::string statusUsage =
    "Usage: palavox status [--json]\n"
    "  See 'palavox status --help' for more information.\n";

const std::string exportUsage =
    "Usage: palavox export <id> [--format <format>] [--output <output>]\n"
    "  See 'palavox export --help' for more information.\n";

// A hint is added only when a close name exists, so --jsn gets '--json' but --verbose and
// frobnicate get none. A bad or missing option value adds a Help line quoting that option's help.
// The usage shown belongs to the deepest command reached: 'stt lst' and 'help stt lsit' both show
// stt's usage. Values are case sensitive ('MD' fails), a flag rejects '=value', and -o does not
// take a value glued to it. The value 9223372036854775808, one above the largest signed 64-bit
// integer, fails exactly like 'ten'.
INSTANTIATE_TEST_SUITE_P(
    Parsing, UsageErrors,
    testing::Values(
        ErrorCase{{"status", "--jsn"}, "Error: Unknown option '--jsn'. Did you mean '--json'?\n" + statusUsage},
        ErrorCase{{"status", "--verbose"}, "Error: Unknown option '--verbose'\n" + statusUsage},
        ErrorCase{{"status", "--verison"},
                  "Error: Unknown option '--verison'. Did you mean '--version'?\n" + statusUsage},
        ErrorCase{{"status", "-x"}, "Error: Unknown option '-x'\n" + statusUsage},
        ErrorCase{{"status", "--json=yes"}, "Error: The flag '--json' does not take a value\n" + statusUsage},
        ErrorCase{{"transcribe", "a.mp3", "--no-persis"},
                  "Error: Unknown option '--no-persis'. Did you mean '--no-persist'?\n" + transcribeUsage},
        ErrorCase{{"transcribe", "a.mp3", "b.mp3"}, "Error: Unexpected argument 'b.mp3'\n" + transcribeUsage},
        ErrorCase{{"mcp", "extra", "more"},
                  "Error: Unexpected arguments 'extra', 'more'\n"
                  "Usage: palavox mcp\n"
                  "  See 'palavox mcp --help' for more information.\n"},
        ErrorCase{{"transcribe", "a.mp3", "--format", "MD"},
                  "Error: The value 'MD' is invalid for '--format <format>'. Please provide one of 'txt', 'srt', "
                  "'vtt', 'json', 'md'.\n"
                  "Help:  --format <format>  Output format: txt, srt, vtt, json, or md.\n" +
                      transcribeUsage},
        ErrorCase{{"transcribe", "a.mp3", "--format"},
                  "Error: Missing value for '--format <format>'\n"
                  "Help:  --format <format>  Output format: txt, srt, vtt, json, or md.\n" +
                      transcribeUsage},
        // A following option is not taken as a value.
        ErrorCase{{"transcribe", "--id", "--json"},
                  "Error: Missing value for '--id <id>'\n"
                  "Help:  --id <id>  Transcribe this recording from History in place (see `palavox history`).\n" +
                      transcribeUsage},
        ErrorCase{{"history", "--limit", "ten"},
                  "Error: The value 'ten' is invalid for '--limit <limit>'\n"
                  "Help:  --limit <limit>  Only show the N most recent transcriptions.\n"
                  "Usage: palavox history [--limit <limit>] [--json] [--untranscribed]\n"
                  "  See 'palavox history --help' for more information.\n"},
        ErrorCase{{"history", "--limit", "9223372036854775808"},
                  "Error: The value '9223372036854775808' is invalid for '--limit <limit>'\n"
                  "Help:  --limit <limit>  Only show the N most recent transcriptions.\n"
                  "Usage: palavox history [--limit <limit>] [--json] [--untranscribed]\n"
                  "  See 'palavox history --help' for more information.\n"},
        ErrorCase{{"send", "abc"},
                  "Error: Missing expected argument '--to <destination>'\n"
                  "Help:  --to <destination>  Destination id, kind (e.g. s3), or name prefix (see `palavox "
                  "destinations list`).\n"
                  "Usage: palavox send <id> --to <destination> [--json]\n"
                  "  See 'palavox send --help' for more information.\n"},
        ErrorCase{{"transcript", "rename", "abc"},
                  "Error: Missing expected argument '<title>'\n"
                  "Help:  <title>  New title.\n"
                  "Usage: palavox transcript rename <id> <title> [--json]\n"
                  "  See 'palavox transcript rename --help' for more information.\n"},
        // A group with a default subcommand hands even an empty command line to it.
        ErrorCase{{"transcript"},
                  "Error: Missing expected argument '<id>'\n"
                  "Help:  <id>  Transcription id.\n"
                  "Usage: palavox transcript show <id>\n"
                  "  See 'palavox transcript show --help' for more information.\n"},
        ErrorCase{{"summary"},
                  "Error: Missing expected argument '<id>'\n"
                  "Help:  <id>  Transcription id.\n"
                  "Usage: palavox summary show <id> [--list] [--id <id>]\n"
                  "  See 'palavox summary show --help' for more information.\n"},
        // The short name takes its value only from the next word.
        ErrorCase{{"export", "abc", "-oout.txt"}, "Error: Unknown option '-oout.txt'\n" + exportUsage},
        ErrorCase{{"export", "abc", "-o"},
                  "Error: Missing value for '-o <output>'\n"
                  "Help:  --output <output>  Write to this file instead of stdout.\n" +
                      exportUsage},
        ErrorCase{{"stauts"},
                  "Error: Unknown subcommand 'stauts'. Did you mean 'status'?\n"
                  "Usage: palavox <subcommand>\n"
                  "  See 'palavox --help' for more information.\n"},
        ErrorCase{{"frobnicate"},
                  "Error: Unknown subcommand 'frobnicate'\n"
                  "Usage: palavox <subcommand>\n"
                  "  See 'palavox --help' for more information.\n"},
        ErrorCase{{"stt", "lst"},
                  "Error: Unknown subcommand 'lst'. Did you mean 'list'?\n"
                  "Usage: palavox stt <subcommand>\n"
                  "  See 'palavox stt --help' for more information.\n"},
        ErrorCase{{"stt", "--json"},
                  "Error: Unknown option '--json'\n"
                  "Usage: palavox stt <subcommand>\n"
                  "  See 'palavox stt --help' for more information.\n"},
        ErrorCase{{"--json"},
                  "Error: Unknown option '--json'\n"
                  "Usage: palavox <subcommand>\n"
                  "  See 'palavox --help' for more information.\n"},
        ErrorCase{{"help", "stt", "lsit"},
                  "Error: Unknown subcommand 'lsit'. Did you mean 'list'?\n"
                  "Usage: palavox stt <subcommand>\n"
                  "  See 'palavox stt --help' for more information.\n"},
        ErrorCase{{"--generate-completion-script", "tcsh"},
                  "Error: The value 'tcsh' is invalid for '--generate-completion-script <shell>'. Please provide one "
                  "of 'bash', 'zsh', 'fish'.\n"
                  "Usage: palavox <subcommand>\n"
                  "  See 'palavox --help' for more information.\n"},
        ErrorCase{{"--generate-completion-script"},
                  "Error: Missing value for '--generate-completion-script <shell>'\n"
                  "Usage: palavox <subcommand>\n"
                  "  See 'palavox --help' for more information.\n"}));

// These errors come from a command's validation step after every word has parsed. They print the
// message and usage with no Help line. Only one message is printed, so when a file, --id,
// --no-persist and --force are all given, the file/--id clash is the one reported. The last case
// shows a missing required option stopping the parse before validation could complain about the
// body.
INSTANTIATE_TEST_SUITE_P(
    Validation, UsageErrors,
    testing::Values(
        ErrorCase{{"transcribe"}, "Error: Pass a file, a URL, or --id.\n" + transcribeUsage},
        // Validation runs after parsing, so --json alone still gets the validation message.
        ErrorCase{{"transcribe", "--json"}, "Error: Pass a file, a URL, or --id.\n" + transcribeUsage},
        ErrorCase{{"transcribe", "a.mp3", "--id", "X"},
                  "Error: Pass either a file/URL or --id, not both.\n" + transcribeUsage},
        ErrorCase{{"transcribe", "a.mp3", "--id", "X", "--no-persist", "--force"},
                  "Error: Pass either a file/URL or --id, not both.\n" + transcribeUsage},
        ErrorCase{{"transcribe", "a.mp3", "--force"}, "Error: --force only applies to --id.\n" + transcribeUsage},
        ErrorCase{{"transcribe", "--id", "X", "--no-persist"},
                  "Error: --no-persist can't be used with --id.\n" + transcribeUsage},
        ErrorCase{{"summary", "abc", "--list", "--id", "3f2"},
                  "Error: --list and --id are mutually exclusive.\n"
                  "Usage: palavox summary show <id> [--list] [--id <id>]\n"
                  "  See 'palavox summary show --help' for more information.\n"},
        ErrorCase{{"prompts", "add", "--title", "T"},
                  "Error: Pass exactly one of --body or --body-file.\n"
                  "Usage: palavox prompts add --title <title> [--body <body>] [--body-file <body-file>] [--scope "
                  "<scope>] [--json]\n"
                  "  See 'palavox prompts add --help' for more information.\n"},
        // A missing required option is found by parsing, before validation runs.
        ErrorCase{{"prompts", "add", "--body", "B"},
                  "Error: Missing expected argument '--title <title>'\n"
                  "Help:  --title <title>  Prompt title.\n"
                  "Usage: palavox prompts add --title <title> [--body <body>] [--body-file <body-file>] [--scope "
                  "<scope>] [--json]\n"
                  "  See 'palavox prompts add --help' for more information.\n"}));

TEST(Failures, RunStepFailuresMapToStatusAndText) {
    // The stack holds the root, then the status subcommand, and the usage appended to a usage
    // error is that of status, the last entry.
    const auto stack = ArgumentParser::CommandStack{&parsertest::palavox(), parsertest::palavox().subcommand("status")};

    // A thrown ExitCode ends with its own status and prints nothing on either stream.
    const auto silent = ArgumentParser::outcomeForFailure(stack, std::make_exception_ptr(ArgumentParser::ExitCode(75)));
    EXPECT_EQ(silent.exitCode, 75);
    EXPECT_EQ(silent.standardError, "");
    EXPECT_EQ(silent.standardOutput, "");

    // A ValidationError becomes status 64, with 'Error: ' before the message and the status usage
    // after it, the same shape as the Validation suite.
    const auto usage =
        ArgumentParser::outcomeForFailure(stack, std::make_exception_ptr(ArgumentParser::ValidationError("Bad mix.")));
    EXPECT_EQ(usage.exitCode, 64);
    EXPECT_EQ(usage.standardError, "Error: Bad mix.\n" + statusUsage);

    // Any other std::exception keeps its what() text after 'Error: ', but it gets status 1 and no
    // usage block.
    const auto other =
        ArgumentParser::outcomeForFailure(stack, std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.standardError, "Error: disk full\n");

    // A thrown value that is not an exception, here an int, still maps to status 1. Its text is
    // not checked.
    const auto unknown = ArgumentParser::outcomeForFailure(stack, std::make_exception_ptr(42));
    EXPECT_EQ(unknown.exitCode, 1);
}

// The same mapping holds when the exception is thrown from a command's own validation during
// parse, not only when it is handed straight to outcomeForFailure.
TEST(Failures, ExitCodeThrownByValidationEndsSilently) {
    using namespace ArgumentParser;
    // The validation always throws: ExitCode(3) when --stop is set and a runtime_error otherwise,
    // so both ways out of it are exercised.
    const auto root =
        Command("tool").withArguments({flag("stop", "Stop.")}).withValidation([](const ParsedValues& values) {
            if (values.flag("stop")) throw ExitCode(3);
            throw std::runtime_error("boom");
        });
    auto stopped = parse(root, {"--stop"});
    // parse returns a variant. A throw from validation must yield an Outcome, not an Invocation;
    // the ASSERT stops the test before std::get could throw.
    ASSERT_TRUE(std::holds_alternative<Outcome>(stopped));
    EXPECT_EQ(std::get<Outcome>(stopped).exitCode, 3);
    EXPECT_EQ(std::get<Outcome>(stopped).standardError, "");

    // With no words, --stop is false, so the runtime_error path gives status 1 and 'Error: boom'
    // with no usage lines.
    auto failed = parse(root, {});
    ASSERT_TRUE(std::holds_alternative<Outcome>(failed));
    EXPECT_EQ(std::get<Outcome>(failed).exitCode, 1);
    EXPECT_EQ(std::get<Outcome>(failed).standardError, "Error: boom\n");
}

}  // namespace
