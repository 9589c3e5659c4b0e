// Completion scripts: each shell accepts its script, and bash and fish complete the sample tree.

#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using ArgumentParser::Shell;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command with a time limit and collects its standard output.
CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveProgram(const std::string& name) { return runCommand("sh -c 'command -v " + name + "'").status == 0; }

class ScriptFile {
public:
    explicit ScriptFile(const std::string& text) {
        std::string pattern = testing::TempDir() + "completion-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_) << text;
    }
    ~ScriptFile() { std::remove(path_.c_str()); }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string script(Shell shell) { return ArgumentParser::completionScript(sample::tool(), shell); }

TEST(CompletionScripts, FlagPrintsScriptOnStandardOutput) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
        const auto outcome = sample::outcomeOf({"--generate-completion-script", shell});
        EXPECT_EQ(outcome.exitCode, 0) << shell;
        EXPECT_EQ(outcome.standardError, "") << shell;
        EXPECT_EQ(outcome.standardOutput, script(*ArgumentParser::shellNamed(shell))) << shell;
    }
    EXPECT_EQ(sample::outcomeOf({"--generate-completion-script=zsh"}).standardOutput, script(Shell::zsh));
    // Any command accepts the flag; the script always covers the whole tool.
    EXPECT_EQ(sample::outcomeOf({"stt", "list", "--generate-completion-script", "fish"}).standardOutput,
              script(Shell::fish));
}

TEST(CompletionScripts, NameEveryCommandOptionAndValue) {
    for (auto shell : {Shell::bash, Shell::zsh, Shell::fish}) {
        const auto text = script(shell);
        for (const char* word : {"status", "stt", "select", "case-sensitive", "no-persist", "body-file", "output",
                                 "txt srt vtt json md"}) {
            EXPECT_NE(text.find(word), std::string::npos) << word << " in script " << static_cast<int>(shell);
        }
    }
    EXPECT_TRUE(script(Shell::zsh).starts_with("#compdef palavox\n"));
    EXPECT_NE(script(Shell::bash).find("complete -F _palavox 'palavox'\n"), std::string::npos);
}

TEST(CompletionScripts, BashAcceptsScript) {
    ScriptFile file(script(Shell::bash));
    const auto result = runCommand("bash -n " + file.path());
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST(CompletionScripts, ZshAcceptsScript) {
    if (!haveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
    ScriptFile file(script(Shell::zsh));
    const auto result = runCommand("zsh -n " + file.path());
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST(CompletionScripts, FishAcceptsScript) {
    if (!haveProgram("fish")) GTEST_SKIP() << "fish is not installed";
    ScriptFile file(script(Shell::fish));
    const auto result = runCommand("fish --no-execute " + file.path());
    EXPECT_EQ(result.status, 0) << result.output;
}

// Words typed so far (the last one being completed) and what the shell should offer.
struct CompletionCase {
    std::string line;
    std::string expected;
};

const std::vector<CompletionCase> bashCases{
    {"palavox st", "status stt"},
    {"palavox stt ", "list select --version -h --help"},
    {"palavox stt list --", "--json --all --version --help"},
    {"palavox transcribe a.mp3 --format ", "txt srt vtt json md"},
    {"palavox transcribe a.mp3 --f", "--force --format"},
    {"palavox transcribe a.mp3 --no", "--no-persist"},
    {"palavox transcript ", "show delete rename --version -h --help"},
    // Words that name no subcommand go to the default one.
    {"palavox transcript abc --", "--version --help"},
    {"palavox summary abc --l", "--list"},
    {"palavox export abc -", "--format -o --output --version -h --help"},
};

TEST(CompletionScripts, BashCompletesTheTree) {
    ScriptFile file(script(Shell::bash));
    std::string driver = "source '" + file.path() + "'\n";
    driver += "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _palavox; "
              "echo \"${COMPREPLY[*]}\"; }\n";
    for (const auto& c : bashCases) {
        // Split on spaces, keeping a trailing empty word for a line that ends in a space.
        std::string words;
        std::string word;
        for (char ch : c.line + "\x01") {
            if (ch == ' ' || ch == '\x01') {
                words += " '" + word + "'";
                word.clear();
            } else {
                word += ch;
            }
        }
        driver += "t" + words + "\n";
    }
    ScriptFile driverFile(driver);
    const auto result = runCommand("bash " + driverFile.path());
    ASSERT_EQ(result.status, 0) << result.output;
    std::string expected;
    for (const auto& c : bashCases) expected += c.expected + "\n";
    EXPECT_EQ(result.output, expected);
}

TEST(CompletionScripts, FishCompletesTheTree) {
    if (!haveProgram("fish")) GTEST_SKIP() << "fish is not installed";
    ScriptFile file(script(Shell::fish));
    const std::vector<CompletionCase> cases{
        {"palavox stt ", "list select"},
        {"palavox transcribe a --format ", "json md srt txt vtt"},
        {"palavox transcript abc --", "--help --version"},
        {"palavox transcript rename abc t --j", "--json"},
        {"palavox summary abc --l", "--list"},
        {"palavox stt list --a", "--all"},
    };
    for (const auto& c : cases) {
        // Candidates only, without descriptions, sorted by fish.
        const auto result = runCommand("fish -c \"source '" + file.path() + "'; complete -C '" + c.line +
                                       "' | string replace -r '\\t.*' '' | string join ' '\"");
        // (string join fails when it joins a single word, so only the output is checked.)
        EXPECT_EQ(result.output, c.expected + "\n") << c.line;
    }
}

TEST(CompletionScripts, SpecialCharactersStayQuoted) {
    using namespace ArgumentParser;
    const auto root =
        Command("odd-tool")
            .withAbstract("It's [odd]: \"quoted\" $HOME `cmd` \\ back.")
            .withArguments({option("mode", "Pick one; it's [x] $y `z`.").withAllowedValues({"a b", "it's", "$x", "[y]"}),
                            positional("target", "Where: here or there.").withAllowedValues({"here", "there"})})
            .withSubcommands({Command("sub-command").withAbstract("Colon: in 'text'.")})
            .withRunStep();
    ScriptFile bashFile(completionScript(root, Shell::bash));
    EXPECT_EQ(runCommand("bash -n " + bashFile.path()).status, 0);
    if (haveProgram("zsh")) {
        ScriptFile zshFile(completionScript(root, Shell::zsh));
        const auto result = runCommand("zsh -n " + zshFile.path());
        EXPECT_EQ(result.status, 0) << result.output;
    }
    if (haveProgram("fish")) {
        ScriptFile fishFile(completionScript(root, Shell::fish));
        const auto result = runCommand("fish --no-execute " + fishFile.path());
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

}  // namespace
