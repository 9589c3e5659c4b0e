// SPDX-License-Identifier: Apache-2.0
// Which command the words select and which values its arguments get.

#include "TestSupport.h"

#include <functional>

namespace {

using ArgumentParser::Invocation;
using ArgumentParser::ParsedValues;

// One row of the parameterized suite: the words after the program name, the command path they must
// select, and an optional check on the parsed values. The path is the space-joined names below the
// root, so the empty word list expects "" (the root itself).
struct ParseCase {
    std::vector<std::string> words;
    std::string expectedPath;
    // May be null, as in the root and mcp rows; the test then asserts only the path.
    std::function<void(const ParsedValues&)> check;
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to name a failing parameter.
// joinedWords brackets each word, so an empty word shows as [] and a word with spaces stays one
// item.
void PrintTo(const ParseCase& parseCase, std::ostream* out) { *out << parsertest::joinedWords(parseCase.words); }

class ParseSelection : public testing::TestWithParam<ParseCase> {};

// Every row must parse to an Invocation, never an Outcome; the selected path is compared first,
// then the row's own checks run on the parsed values.
TEST_P(ParseSelection, SelectsCommandAndValues) {
    const auto& parseCase = GetParam();
    auto result = parsertest::parseWords(parseCase.words);
    // gtest evaluates the streamed message only when the assertion fails, which is exactly when
    // the variant holds an Outcome. So std::get<Outcome> does not throw here, and a usage error or
    // help text shows why no command was selected.
    ASSERT_TRUE(std::holds_alternative<Invocation>(result)) << std::get<ArgumentParser::Outcome>(result).standardError
                                                            << std::get<ArgumentParser::Outcome>(result).standardOutput;
    const auto& invocation = std::get<Invocation>(result);
    EXPECT_EQ(invocation.pathString(), parseCase.expectedPath);
    // With no check, the row asserts only the selected path.
    if (parseCase.check) parseCase.check(invocation.values);
}

// The rows cover option order, defaults against typed values, flag pairs, "=" values, negative
// numbers, default subcommands and "--", all parsed against the one shared tree.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParseSelection,
    testing::Values(
        ParseCase{{}, "", nullptr},
        ParseCase{{"status"}, "status", [](const ParsedValues& v) { EXPECT_FALSE(v.flag("json")); }},
        ParseCase{{"status", "--json"}, "status", [](const ParsedValues& v) { EXPECT_TRUE(v.flag("json")); }},
        ParseCase{{"stt", "list", "--all", "--json"},
                  "stt list",
                  [](const ParsedValues& v) {
                      // Paired with the next row, which gives the same two flags in the opposite
                      // order and expects the same values, so flag order must not matter.
                      EXPECT_TRUE(v.flag("all"));
                      EXPECT_TRUE(v.flag("json"));
                  }},
        ParseCase{{"stt", "list", "--json", "--all"},
                  "stt list",
                  [](const ParsedValues& v) {
                      EXPECT_TRUE(v.flag("all"));
                      EXPECT_TRUE(v.flag("json"));
                  }},
        ParseCase{{"stt", "select", "parakeet-v3"},
                  "stt select",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("id"), "parakeet-v3"); }},
        // Defaults: format txt, persist on, everything else absent or off.
        ParseCase{{"transcribe", "a.mp3"},
                  "transcribe",
                  [](const ParsedValues& v) {
                      EXPECT_EQ(v.text("file"), "a.mp3");
                      EXPECT_FALSE(v.isGiven("id"));
                      // text() on an option neither typed nor defaulted yields nullopt rather than
                      // an empty string.
                      EXPECT_EQ(v.text("id"), std::nullopt);
                      EXPECT_EQ(v.text("model"), std::nullopt);
                      // persist reads true from its default, yet isGiven stays false, so isGiven
                      // separates a typed word from a default value.
                      EXPECT_TRUE(v.flag("persist"));
                      EXPECT_FALSE(v.isGiven("persist"));
                      EXPECT_FALSE(v.flag("json"));
                      // Same split for an option: value() reports the default "txt" while
                      // isGiven("format") is false.
                      EXPECT_EQ(v.value("format"), "txt");
                      EXPECT_FALSE(v.isGiven("format"));
                  }},
        ParseCase{{"transcribe", "a.mp3", "--no-persist", "--format", "srt", "--model", "M"},
                  "transcribe",
                  [](const ParsedValues& v) {
                      // --no-persist turns the pair off, and both valued options keep the word
                      // that follows them.
                      EXPECT_FALSE(v.flag("persist"));
                      EXPECT_EQ(v.value("format"), "srt");
                      EXPECT_EQ(v.text("model"), "M");
                  }},
        // The last form of a flag pair wins, in both orders.
        ParseCase{{"transcribe", "--id", "X", "--no-persist", "--persist"},
                  "transcribe",
                  [](const ParsedValues& v) {
                      // --no-persist then --persist leaves persist on; the next row reverses the
                      // order and expects off.
                      EXPECT_TRUE(v.flag("persist"));
                      EXPECT_EQ(v.text("id"), "X");
                      // No positional word was given, so file counts as not given.
                      EXPECT_FALSE(v.isGiven("file"));
                  }},
        ParseCase{{"transcribe", "a.mp3", "--persist", "--no-persist"},
                  "transcribe",
                  [](const ParsedValues& v) { EXPECT_FALSE(v.flag("persist")); }},
        ParseCase{{"transcribe", "--id", "X", "--force", "--model", "M"},
                  "transcribe",
                  [](const ParsedValues& v) {
                      EXPECT_TRUE(v.flag("force"));
                      EXPECT_EQ(v.text("model"), "M");
                  }},
        // Option values after "=", options before positionals, an empty word as a given value.
        ParseCase{{"transcribe", "--format=json", "HTTPS://Example.com/A"},
                  "transcribe",
                  [](const ParsedValues& v) {
                      // The value follows "=", and the positional after it is kept exactly as
                      // typed, case included.
                      EXPECT_EQ(v.value("format"), "json");
                      EXPECT_EQ(v.text("file"), "HTTPS://Example.com/A");
                  }},
        ParseCase{{"transcribe", "--id", ""},
                  "transcribe",
                  [](const ParsedValues& v) {
                      // An empty word after --id still counts as given, and text() returns ""
                      // instead of nullopt, so an empty value stays distinguishable from an absent
                      // one.
                      EXPECT_TRUE(v.isGiven("id"));
                      EXPECT_EQ(v.text("id"), "");
                  }},
        // A repeated option keeps its last value.
        ParseCase{{"transcribe", "a", "--format", "srt", "--format", "vtt"},
                  "transcribe",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("format"), "vtt"); }},
        ParseCase{{"history"},
                  "history",
                  [](const ParsedValues& v) {
                      // An integer option with no default reads as nullopt when absent; the next
                      // row shows "0" read as the value 0, not as absent.
                      EXPECT_EQ(v.integer("limit"), std::nullopt);
                      EXPECT_FALSE(v.flag("untranscribed"));
                  }},
        ParseCase{
            {"history", "--limit", "0"}, "history", [](const ParsedValues& v) { EXPECT_EQ(v.integer("limit"), 0); }},
        // A negative number is a value, not an option.
        ParseCase{{"history", "--limit", "-5", "--untranscribed"},
                  "history",
                  [](const ParsedValues& v) {
                      // "-5" is consumed as the value of --limit even though it starts with a
                      // dash, and the following --untranscribed is still parsed as a flag.
                      EXPECT_EQ(v.integer("limit"), -5);
                      EXPECT_TRUE(v.flag("untranscribed"));
                  }},
        ParseCase{{"history", "--limit=-9223372036854775808"},
                  "history",
                  [](const ParsedValues& v) { EXPECT_EQ(v.integer("limit"), INT64_MIN); }},
        // Default subcommands take the words no subcommand claims.
        ParseCase{
            {"transcript", "abc"}, "transcript show", [](const ParsedValues& v) { EXPECT_EQ(v.value("id"), "abc"); }},
        ParseCase{{"transcript", "show", "delete"},
                  "transcript show",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("id"), "delete"); }},
        ParseCase{{"transcript", "delete", "abc", "--yes"},
                  "transcript delete",
                  [](const ParsedValues& v) {
                      // Naming delete explicitly selects it. The earlier row "transcript show
                      // delete" shows that once show is named, "delete" becomes its id.
                      EXPECT_EQ(v.value("id"), "abc");
                      EXPECT_TRUE(v.flag("yes"));
                  }},
        ParseCase{{"transcript", "rename", "abc", "Weekly sync notes"},
                  "transcript rename",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("title"), "Weekly sync notes"); }},
        ParseCase{{"summary", "abc", "--id", "3f2"},
                  "summary show",
                  [](const ParsedValues& v) {
                      // "abc" goes to the default show subcommand's positional id, while the typed
                      // --id fills the option stored as summaryId. value("id") and
                      // text("summaryId") therefore read two different arguments.
                      EXPECT_EQ(v.value("id"), "abc");
                      EXPECT_EQ(v.text("summaryId"), "3f2");
                      EXPECT_FALSE(v.flag("list"));
                  }},
        ParseCase{
            {"summary", "--list", "abc"}, "summary show", [](const ParsedValues& v) { EXPECT_TRUE(v.flag("list")); }},
        ParseCase{{"summary", "delete", "s-1"},
                  "summary delete",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("id"), "s-1"); }},
        ParseCase{{"send", "abc", "--to", "s3"}, "send", [](const ParsedValues& v) { EXPECT_EQ(v.value("to"), "s3"); }},
        ParseCase{{"prompts", "add", "--title", "T", "--body", ""},
                  "prompts add",
                  [](const ParsedValues& v) {
                      // scope falls back to its default, an empty --body counts as a value, and
                      // the untyped bodyFile stays nullopt.
                      EXPECT_EQ(v.value("scope"), "summarization");
                      EXPECT_EQ(v.text("body"), "");
                      EXPECT_EQ(v.text("bodyFile"), std::nullopt);
                  }},
        ParseCase{{"prompts", "add", "--title", "T", "--body-file", "b.txt", "--scope", "dictation"},
                  "prompts add",
                  [](const ParsedValues& v) {
                      // scope typed explicitly: the value replaces the default and isGiven turns
                      // true.
                      EXPECT_EQ(v.text("bodyFile"), "b.txt");
                      EXPECT_EQ(v.value("scope"), "dictation");
                      EXPECT_TRUE(v.isGiven("scope"));
                  }},
        // Values that look like dashes are still values where a value is expected.
        ParseCase{{"prompts", "add", "--title", "-", "--body", "- bullet points"},
                  "prompts add",
                  [](const ParsedValues& v) {
                      // Where an option expects a value, "-" and a word starting with "- " are
                      // taken as values, not as options.
                      EXPECT_EQ(v.value("title"), "-");
                      EXPECT_EQ(v.text("body"), "- bullet points");
                  }},
        ParseCase{{"replacements", "case-sensitive", "On"},
                  "replacements case-sensitive",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("value"), "On"); }},
        ParseCase{{"export", "abc"},
                  "export",
                  [](const ParsedValues& v) {
                      // Without flags, export uses the "txt" format default, and output is absent.
                      EXPECT_EQ(v.value("format"), "txt");
                      EXPECT_EQ(v.text("output"), std::nullopt);
                  }},
        ParseCase{{"export", "abc", "-o", "out/a.srt", "--format", "srt"},
                  "export",
                  [](const ParsedValues& v) {
                      // -o is the short spelling of the output option; its value is read exactly
                      // like --output's.
                      EXPECT_EQ(v.text("output"), "out/a.srt");
                      EXPECT_EQ(v.value("format"), "srt");
                  }},
        ParseCase{{"export", "--output=x.md", "abc"},
                  "export",
                  [](const ParsedValues& v) { EXPECT_EQ(v.text("output"), "x.md"); }},
        // After "--" every word is positional, even one that looks like an option.
        ParseCase{{"export", "--", "--weird-id"},
                  "export",
                  [](const ParsedValues& v) { EXPECT_EQ(v.value("id"), "--weird-id"); }},
        ParseCase{{"mcp"}, "mcp", nullptr}));

// Each accessor must match the argument's declared kind. flag() on an unknown name or on an
// option, and text() or integer() on a flag, throw logic_error, but text() on an integer option
// returns its raw word.
TEST(ParsedValues, MisuseOfAccessorsIsAProgrammingError) {
    auto result = parsertest::parseWords({"history", "--limit", "3"});
    const auto& values = std::get<Invocation>(result).values;
    EXPECT_THROW((void)values.flag("nope"), std::logic_error);
    EXPECT_THROW((void)values.flag("limit"), std::logic_error);
    EXPECT_THROW((void)values.text("json"), std::logic_error);
    EXPECT_THROW((void)values.integer("json"), std::logic_error);
    EXPECT_EQ(values.text("limit"), "3");
}

// path() lists the names below the root. command() is the selected leaf. commandStack holds every
// level from the root down, so "stt list" gives three entries.
TEST(Invocation, PathNamesCommandsBelowTheRoot) {
    auto result = parsertest::parseWords({"stt", "list"});
    const auto& invocation = std::get<Invocation>(result);
    EXPECT_EQ(invocation.path(), (std::vector<std::string>{"stt", "list"}));
    EXPECT_EQ(invocation.command().name, "list");
    ASSERT_EQ(invocation.commandStack.size(), 3u);
    // Pointer equality holds only because parseWords always parses against the same static
    // instance returned by palavox().
    EXPECT_EQ(invocation.commandStack.front(), &parsertest::palavox());
}

// Each word list combines a file or --id with other options that validation must still accept.
// Persist is given explicitly in one list and left to its default in another.
TEST(Parse, ValidationSeesOnlyGivenArguments) {
    // Validation passes for every accepted combination of palavox's transcribe command.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"transcribe", "a.mp3", "--model", "M", "--no-persist"},
             {"transcribe", "--id", "X", "--persist"},
             {"transcribe", "--id", "X", "--force"},
         }) {
        auto result = parsertest::parseWords(words);
        // The joined words name which combination was rejected.
        EXPECT_TRUE(std::holds_alternative<Invocation>(result)) << parsertest::joinedWords(words);
    }
}

}  // namespace
