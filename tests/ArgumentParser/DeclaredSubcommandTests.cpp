// SPDX-License-Identifier: Apache-2.0
// Subcommands declared on demand: the words that select one command declare that command alone,
// help that only lists commands declares none, and every outcome is the one the fully declared
// tree gives.

#include "TestSupport.h"

#include <map>
#include <stdexcept>

namespace {

using ArgumentParser::Command;
using ArgumentParser::DeclaredSubcommand;
using ArgumentParser::Invocation;
using ArgumentParser::Outcome;

using Declarations = std::map<std::string, int>;

// palavox's tree with every top-level command declared up front.
const Command& fullyDeclared() {
    // Built on first call and kept for the process; as a function-local static, its initialization
    // is thread-safe in C++11. Other tests compare against this tree, so it must stay unchanged.
    static const Command tree = [] {
        std::vector<Command> children;
        // Copies each command from palavox by value, so this tree owns its children and does not
        // depend on palavox's storage.
        for (const auto* child : parsertest::palavox().subcommands()) children.push_back(*child);
        return Palavox::rootCommand().withSubcommands(std::move(children));
    }();
    return tree;
}

// palavox's tree with each top-level command declared on demand and listed with its abstract, as
// palavox lists them, counting declarations.
Command onDemandTool(Declarations& declarations) {
    // Each entry pairs a name and an abstract with a factory, so the parser can list or match a
    // command without building it.
    std::vector<DeclaredSubcommand> declared;
    for (const auto* child : fullyDeclared().subcommands()) {
        // The factory captures its own copy of the command and a reference to the counting map, so
        // the map must outlive the returned tool; each test declares the map before the tool for
        // this reason.
        declared.push_back({child->name,
                            [child = *child, &declarations] {
                                // Adds one on every call, so a name that is absent from the map
                                // was never declared, and a count above 1 means the factory ran
                                // more than once.
                                ++declarations[child.name];
                                return child;
                            },
                            child->abstract});
    }
    return Palavox::rootCommand().withSubcommands(std::move(declared));
}

ArgumentParser::ParseResult parseWith(const Command& root, const std::vector<std::string>& words) {
    return ArgumentParser::parse(root, words, ArgumentParser::ParseSettings{80});
}

// Sums the counts over all names, so it is 0 only when no factory ran.
int declaredCount(const Declarations& declarations) {
    int total = 0;
    for (const auto& [name, count] : declarations) total += count;
    return total;
}

TEST(DeclaredSubcommands, WordsThatSelectACommandDeclareItAlone) {
    Declarations declarations;
    const auto tool = onDemandTool(declarations);
    // For "stt list --all", only the first word picks a top-level command; "list" and "--all" are
    // resolved inside stt.
    const auto result = parseWith(tool, {"stt", "list", "--all"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(result));
    EXPECT_EQ(std::get<Invocation>(result).pathString(), "stt list");
    // Compares the whole map, so a declaration of any other command fails the test, and so does a
    // second declaration of stt.
    EXPECT_EQ(declarations, (Declarations{{"stt", 1}}));

    // Declared once, then reused by later parses and by copies of the tree.
    const auto copy = tool;
    (void)parseWith(copy, {"stt", "select", "m"});
    // A copy of the tree shares the command already declared, so a parse of the copy adds nothing
    // to the count.
    EXPECT_EQ(declarations, (Declarations{{"stt", 1}}));
}

TEST(DeclaredSubcommands, NothingIsDeclaredForTheRootsOwnVersion) {
    Declarations declarations;
    const auto tool = onDemandTool(declarations);
    // The expected text comes from the fully declared tree, so the test does not depend on the
    // literal version string.
    const auto expected = parseWith(fullyDeclared(), {"--version"});
    const auto result = parseWith(tool, {"--version"});
    ASSERT_TRUE(std::holds_alternative<Outcome>(result));
    EXPECT_EQ(std::get<Outcome>(result).standardOutput, std::get<Outcome>(expected).standardOutput);
    EXPECT_EQ(declaredCount(declarations), 0);
}

class HelpThatListsTheCommands : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpThatListsTheCommands, DeclaresNone) {
    Declarations declarations;
    const auto tool = onDemandTool(declarations);
    // Every parameter parses to an Outcome. That includes "sttt", which is close to "stt" but
    // selects nothing, so reporting it must not declare stt or any other command.
    const auto expected = parseWith(fullyDeclared(), GetParam());
    const auto result = parseWith(tool, GetParam());
    ASSERT_TRUE(std::holds_alternative<Outcome>(result));
    EXPECT_EQ(std::get<Outcome>(result).standardOutput, std::get<Outcome>(expected).standardOutput);
    EXPECT_EQ(std::get<Outcome>(result).standardError, std::get<Outcome>(expected).standardError);
    EXPECT_EQ(declaredCount(declarations), 0);
}

// Covers the long and short help options, the help word, and one unknown command word.
INSTANTIATE_TEST_SUITE_P(Words, HelpThatListsTheCommands,
                         testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                                         std::vector<std::string>{"help"}, std::vector<std::string>{"sttt"}));

// The root's own listing in palavox gives each command's abstract as the command declares it.
TEST(DeclaredSubcommands, PalavoxListsEachCommandWithTheAbstractItDeclares) {
    const auto root = Palavox::rootCommand();
    // Listings are read from the bare root, so nothing is declared to produce them.
    const auto listings = root.subcommandListings();
    const auto declared = fullyDeclared().subcommands();
    // Pairs listings with declared commands by index, so they must match in order as well as in
    // count.
    ASSERT_EQ(listings.size(), declared.size());
    for (std::size_t i = 0; i < listings.size(); ++i) {
        EXPECT_EQ(listings[i].name, declared[i]->name);
        EXPECT_EQ(listings[i].abstract, declared[i]->abstract);
        EXPECT_TRUE(listings[i].shouldDisplay);
    }
}

class SameOutcomeAsTheDeclaredTree : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SameOutcomeAsTheDeclaredTree, ForTheseWords) {
    Declarations declarations;
    const auto tool = onDemandTool(declarations);
    const auto expected = parseWith(fullyDeclared(), GetParam());
    const auto result = parseWith(tool, GetParam());
    // The variant index tells whether each parse gave an Invocation or an Outcome; both parses
    // must give the same kind before their contents are compared.
    ASSERT_EQ(result.index(), expected.index());
    if (const auto* outcome = std::get_if<Outcome>(&expected)) {
        const auto& actual = std::get<Outcome>(result);
        EXPECT_EQ(actual.standardOutput, outcome->standardOutput);
        EXPECT_EQ(actual.standardError, outcome->standardError);
        EXPECT_EQ(actual.exitCode, outcome->exitCode);
    } else {
        // For an Invocation, only the selected command path is compared.
        EXPECT_EQ(std::get<Invocation>(result).pathString(), std::get<Invocation>(expected).pathString());
    }
}

// The cases are: no words, help at each level, a misspelled subcommand, an unknown option, a valid
// option, completion for three shells at the root and under stt, and the help dump at the root and
// under stt.
INSTANTIATE_TEST_SUITE_P(
    Words, SameOutcomeAsTheDeclaredTree,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"help"},
                    std::vector<std::string>{"help", "stt", "list"}, std::vector<std::string>{"stt", "--help"},
                    std::vector<std::string>{"stt", "list", "--help"}, std::vector<std::string>{"stt"},
                    std::vector<std::string>{"stt", "lst"}, std::vector<std::string>{"sttt"},
                    std::vector<std::string>{"status", "--bogus"}, std::vector<std::string>{"status", "--json"},
                    std::vector<std::string>{std::string("--") + ArgumentParser::completionOptionName, "bash"},
                    std::vector<std::string>{std::string("--") + ArgumentParser::completionOptionName, "zsh"},
                    std::vector<std::string>{std::string("--") + ArgumentParser::completionOptionName, "fish"},
                    std::vector<std::string>{"stt", std::string("--") + ArgumentParser::completionOptionName, "fish"},
                    std::vector<std::string>{std::string("--") + ArgumentParser::dumpHelpOptionName},
                    std::vector<std::string>{"stt", std::string("--") + ArgumentParser::dumpHelpOptionName}));

TEST(DeclaredSubcommands, ACommandDeclaredUnderAnotherNameIsAMistakeInTheTree) {
    // The factory builds a command whose name differs from the name it is listed under.
    const auto tool = Command("tool").withSubcommands(std::vector<DeclaredSubcommand>{
        {"status", [] { return Command("state"); }},
    });
    // The mismatch is found only when the command is declared, and it surfaces as a logic_error.
    EXPECT_THROW((void)tool.subcommand("status"), std::logic_error);
    // Only the listed name is known to the tree, so looking up the built command's own name finds
    // nothing.
    EXPECT_EQ(tool.subcommand("state"), nullptr);
}

TEST(DeclaredSubcommands, ACommandListedWithAnotherAbstractOrHiddenIsAMistakeInTheTree) {
    const auto tool = Command("tool").withSubcommands(std::vector<DeclaredSubcommand>{
        {"status", [] { return Command("status").withAbstract("Show status."); }, "Show the status."},
        {"secret", [] { return Command("secret").withAbstract("Secret.").hiddenFromHelp(); }, "Secret."},
        {"same", [] { return Command("same").withAbstract("Same."); }, "Same."},
    });
    // The listed abstract differs from the declared one, so declaring the command throws.
    EXPECT_THROW((void)tool.subcommand("status"), std::logic_error);
    // The abstracts match, but the declared command is hidden while its listing is shown, so
    // declaring it still throws.
    EXPECT_THROW((void)tool.subcommand("secret"), std::logic_error);
    // The abstract matches and the command is visible, so it is declared and returned.
    EXPECT_EQ(tool.subcommand("same")->abstract, "Same.");
}

}  // namespace
