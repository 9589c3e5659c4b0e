// SPDX-License-Identifier: Apache-2.0
// Completion scripts: each shell accepts its script, bash and fish complete palavox's tree, and
// an interactive bash and zsh complete file names and "--option=" values on a pseudo-terminal.

#include "TestSupport.h"
#include "support/PrivateHome.h"
#include "support/TempFolder.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using ArgumentParser::Shell;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command with a time limit and a private home (fish writes its variables and history
// there), and collects its standard output.
CommandResult runCommand(const std::string& command) {
    CommandResult result;
    const std::string line = "timeout 30 " + testsupport::PrivateHome::instance().shellPrefix() + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Asked once per program: each asking starts a shell.
bool haveProgram(const std::string& name) {
    static std::map<std::string, bool> known;
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    return known[name] = runCommand("sh -c 'command -v " + name + "'").status == 0;
}

// The lines of `text`, without their line feeds.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c != '\n') {
            line += c;
        } else {
            lines.push_back(std::exchange(line, {}));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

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

std::string script(Shell shell) { return ArgumentParser::completionScript(parsertest::palavox(), shell); }

TEST(CompletionScripts, FlagPrintsScriptOnStandardOutput) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
        const auto outcome = parsertest::outcomeOf({"--generate-completion-script", shell});
        EXPECT_EQ(outcome.exitCode, 0) << shell;
        EXPECT_EQ(outcome.standardError, "") << shell;
        EXPECT_EQ(outcome.standardOutput, script(*ArgumentParser::shellNamed(shell))) << shell;
    }
    EXPECT_EQ(parsertest::outcomeOf({"--generate-completion-script=zsh"}).standardOutput, script(Shell::zsh));
    // Any command accepts the flag; the script always covers the whole tool.
    EXPECT_EQ(parsertest::outcomeOf({"stt", "list", "--generate-completion-script", "fish"}).standardOutput,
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
    driver +=
        "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _palavox; "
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

// A folder of media files whose names need quoting, removed on destruction.
class MediaFolder {
  public:
    MediaFolder() {
        std::string pattern = testing::TempDir() + "media-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
        for (const char* name : {"my file.m4a", "it's.m4a", "say \"hi\".m4a", "\u00e9t\u00e9 clip.m4a"})
            std::ofstream(path_ + "/" + name) << "x";
        std::filesystem::create_directory(path_ + "/my folder");
    }
    ~MediaFolder() { std::filesystem::remove_all(path_); }
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words as bash hands them to the completion function (quotes kept, "=" a word of its own)
// and the candidates, joined by "|".
struct WordsCase {
    std::vector<std::string> words;
    std::string expected;
};

TEST(CompletionScripts, BashCompletesFileNamesWhole) {
    MediaFolder folder;
    ScriptFile file(script(Shell::bash));
    const std::vector<WordsCase> cases{
        {{"palavox", "transcribe", "my"}, "my file.m4a|my folder"},
        {{"palavox", "transcribe", "my\\ f"}, "my file.m4a|my folder"},
        {{"palavox", "transcribe", "\"my fi"}, "my file.m4a"},
        {{"palavox", "transcribe", "'my fo"}, "my folder"},
        {{"palavox", "transcribe", "it\\'"}, "it's.m4a"},
        {{"palavox", "transcribe", "\"it'"}, "it's.m4a"},
        {{"palavox", "transcribe", "say\\ \\\""}, "say \"hi\".m4a"},
        {{"palavox", "transcribe", "'say \"h"}, "say \"hi\".m4a"},
        {{"palavox", "transcribe", "\"say \\\"h"}, "say \"hi\".m4a"},
        {{"palavox", "transcribe", "\u00e9t"}, "\u00e9t\u00e9 clip.m4a"},
        {{"palavox", "export", "x", "-o", "my\\ fo"}, "my folder"},
        {{"palavox", "export", "x", "--output", "=", "my"}, "my file.m4a|my folder"},
        {{"palavox", "transcribe", "a", "--format", "="}, "json|md|srt|txt|vtt"},
        {{"palavox", "transcribe", "a", "--format", "=", "s"}, "srt"},
        // A flag takes no value, so nothing fits after its "=".
        {{"palavox", "transcribe", "a", "--json", "="}, ""},
        {{"palavox", "transcribe", "a", "="}, ""},
    };
    std::string driver = "cd '" + folder.path() + "' || exit 1\nsource '" + file.path() + "'\n";
    driver +=
        "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _palavox; "
        "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd '|'; }\n";
    for (const auto& c : cases) {
        driver += "t";
        for (const auto& word : c.words) driver += " " + singleQuoted(word);
        driver += "\n";
    }
    ScriptFile driverFile(driver);
    const auto result = runCommand("bash " + driverFile.path());
    ASSERT_EQ(result.status, 0) << result.output;
    std::string expected;
    for (const auto& c : cases) expected += c.expected + "\n";
    EXPECT_EQ(result.output, expected);
}

// Runs an interactive shell (bash or zsh, without start-up files) on a pseudo-terminal in
// `folder`, types `input` and returns what the terminal showed.
std::string interactiveShell(const char* shell, const std::string& folder, const std::string& input) {
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return "forkpty failed";
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        const std::string home = "HOME=" + folder;
        const char* environment[] = {home.c_str(),     "TERM=dumb",          "PS1=$ ", "INPUTRC=/dev/null",
                                     "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
        const bool zsh = std::string_view(shell) == "zsh";
        const char* bashArguments[] = {shell, "--norc", "--noprofile", "-i", nullptr};
        const char* zshArguments[] = {shell, "-f", "-i", nullptr};
        ::execvpe(shell, const_cast<char* const*>(zsh ? zshArguments : bashArguments),
                  const_cast<char* const*>(environment));
        ::_exit(127);
    }
    std::string shown;
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd poller{terminal, static_cast<short>(POLLIN | (written < input.size() ? POLLOUT : 0)), 0};
        if (::poll(&poller, 1, 100) < 0) break;
        if ((poller.revents & POLLOUT) != 0) {
            const ssize_t count =
                ::write(terminal, input.data() + written, std::min<std::size_t>(input.size() - written, 64));
            if (count > 0) written += static_cast<std::size_t>(count);
        }
        if ((poller.revents & (POLLIN | POLLHUP)) != 0) {
            std::array<char, 4096> buffer{};
            const ssize_t count = ::read(terminal, buffer.data(), buffer.size());
            if (count <= 0) break;  // EIO: the shell has ended
            shown.append(buffer.data(), static_cast<std::size_t>(count));
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(terminal);
    return shown;
}

// Lines bash and zsh both complete alike: quoted names, folders, "--option=" values, commands.
const std::vector<CompletionCase> bothShellsCases{
    {"palavox transcribe my\\ fi\t", "palavox transcribe my\\ file.m4a "},
    {"palavox transcribe my\\ fo\t", "palavox transcribe my\\ folder/"},
    {"palavox transcribe a --format=s\t", "palavox transcribe a --format=srt "},
    {"palavox sta\t", "palavox status "},
};

// In a folder of media files, types the start-up lines (`before`, the path of palavox's script for
// the shell, `after`), then the line of each case and of each case both shells share (which ends in
// a tab) followed by control-T, which the start-up binds to show the line between "[[" and "]]"
// and empty it, and checks the lines shown.
void expectLinesAfterTab(Shell shell, const std::string& before, const std::string& after,
                         std::vector<CompletionCase> cases) {
    cases.insert(cases.end(), bothShellsCases.begin(), bothShellsCases.end());
    MediaFolder folder;
    ScriptFile file(script(shell));
    std::string input = before + file.path() + after;
    for (const auto& c : cases) input += c.line + "\x14";
    input += "exit\n";
    const std::string shown = interactiveShell(shell == Shell::zsh ? "zsh" : "bash", folder.path(), input);
    std::vector<std::string> lines;
    for (auto at = shown.find("[[palavox"); at != std::string::npos; at = shown.find("[[palavox", at)) {
        const auto end = shown.find("]]", at);
        if (end == std::string::npos) break;
        lines.push_back(shown.substr(at + 2, end - at - 2));
        at = end;
    }
    ASSERT_EQ(lines.size(), cases.size()) << shown;
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].line;
}

// Tab completion in a real bash: readline quotes whole names and marks folders.
TEST(CompletionScripts, BashLineAfterTab) {
    const std::vector<CompletionCase> cases{
        {"palavox transcribe my\t", "palavox transcribe my\\ f"},
        {"palavox transcribe \"my fi\t", "palavox transcribe \"my file.m4a\" "},
        {"palavox transcribe it\t", "palavox transcribe it\\'s.m4a "},
        {"palavox transcribe sa\t", "palavox transcribe say\\ \\\"hi\\\".m4a "},
        {"palavox transcribe \u00e9\t", "palavox transcribe \u00e9t\u00e9\\ clip.m4a "},
        {"palavox export x -o my\\ fo\t", "palavox export x -o my\\ folder/"},
        {"palavox st\t", "palavox st"},
    };
    // Each line is completed, then shown between markers and emptied by a key binding (control
    // characters the terminal's line editing would act on are left out, as typing runs ahead).
    expectLinesAfterTab(Shell::bash, "source '",
                        "'\nbind -x '\"\\C-t\": printf \"\\n[[%s]]\\n\" \"$READLINE_LINE\"; READLINE_LINE='\n", cases);
}

// zsh's compinit reads every completion function installed, seconds on its own: a suite of its own,
// labelled slow.
TEST(CompletionScriptsInZsh, LineAfterTab) {
    if (!haveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
    const std::vector<CompletionCase> cases{
        {"palavox transcribe a --format s\t", "palavox transcribe a --format srt "},
        {"palavox export x --output=my\\ fo\t", "palavox export x --output=my\\ folder/"},
    };
    expectLinesAfterTab(Shell::zsh, "autoload -Uz compinit && compinit -u -D && source '",
                        "'\nshow() { print -rl -- '' \"[[$BUFFER]]\"; BUFFER= }; zle -N show; bindkey '^T' show\n", cases);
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
    // One fish for every case: candidates only, without descriptions, sorted by fish, a line each.
    // (string join fails when it joins a single word, so only the output is checked.)
    std::string driver = "source '" + file.path() + "'\n";
    for (const auto& c : cases) {
        driver += "complete -C '" + c.line + "' | string replace -r '\\t.*' '' | string join ' '\n";
    }
    ScriptFile driverFile(driver);
    const auto result = runCommand("fish " + driverFile.path());
    const auto lines = linesOf(result.output);
    ASSERT_EQ(lines.size(), cases.size()) << result.output;
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].line;
}

// fish writes its variables and history under the home it is given: never the test's own.
TEST(CompletionScripts, FishLeavesTheHomeOfTheTestAlone) {
    if (!haveProgram("fish")) GTEST_SKIP() << "fish is not installed";
    const testsupport::TempFolder home;
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("HOME", home.path().c_str(), 1);
    ScriptFile file(script(Shell::fish));
    const auto result = runCommand("fish -c \"source '" + file.path() + "'; complete -C 'palavox stt '\"");
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(home.entries(), std::vector<std::string>{});
}

// A tree whose command names, option names, values and help texts hold the characters each
// shell's quoting treats specially: backslash, colon, double quote and dollar.
const std::vector<std::string> oddNames{"back\\slash", "key:value", "say\"hi\"", "cost$5"};
const std::string oddHelp = "It's: \"quoted\" $HOME \\ back \\";

ArgumentParser::Command oddTree() {
    using namespace ArgumentParser;
    std::vector<Command> subcommands;
    for (const auto& name : oddNames) {
        std::vector<Argument> arguments;
        for (std::size_t i = 0; i < oddNames.size(); ++i) {
            arguments.push_back(option("o" + std::to_string(i), oddNames[i] + " " + oddHelp)
                                    .withLongName(oddNames[i])
                                    .withAllowedValues(oddNames));
        }
        subcommands.push_back(Command(name).withAbstract(name + " " + oddHelp).withArguments(arguments).withRunStep());
    }
    return Command("odd-tool").withAbstract(oddHelp).withSubcommands(std::move(subcommands));
}

// Runs `driver` in `shell`; it prints what each completion asked for offers, a line each, and a
// line "." after each. Each completion offers what is expected, in any order, besides the short
// help option (which `isShortHelp` tells).
void expectOffered(const std::string& shell, const std::string& driver, const std::vector<std::string>& asked,
                   const std::vector<std::vector<std::string>>& expected,
                   const std::function<bool(const std::string&)>& isShortHelp) {
    ScriptFile driverFile(driver);
    const auto result = runCommand(shell + " " + driverFile.path());
    ASSERT_EQ(result.status, 0) << result.output;
    std::vector<std::vector<std::string>> offered(1);
    for (const auto& line : linesOf(result.output)) {
        if (line == ".") {
            offered.emplace_back();
        } else {
            offered.back().push_back(line);
        }
    }
    offered.pop_back();
    ASSERT_EQ(offered.size(), expected.size()) << result.output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto want = expected[i];
        auto got = offered[i];
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        std::erase_if(got, isShortHelp);
        EXPECT_EQ(got, want) << asked[i];
    }
}

// bash offers every name and value as it is, whatever the characters in it.
TEST(CompletionScripts, BashOffersSpecialCharactersAsTheyAre) {
    ScriptFile file(completionScript(oddTree(), Shell::bash));
    std::string driver = "source '" + file.path() + "'\n";
    driver +=
        "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _odd_tool; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"; echo .; }\n";
    std::vector<std::vector<std::string>> lines{{"odd-tool", ""}};
    for (const auto& name : oddNames) {
        lines.push_back({"odd-tool", name, "--"});
        lines.push_back({"odd-tool", name, "--" + name, ""});
    }
    std::vector<std::vector<std::string>> expected{oddNames};
    expected.front().emplace_back("--help");
    for (std::size_t i = 0; i < oddNames.size(); ++i) {
        std::vector<std::string> options;
        for (const auto& option : oddNames) options.push_back("--" + option);
        options.emplace_back("--help");
        expected.push_back(options);
        expected.push_back(oddNames);
    }
    for (const auto& words : lines) {
        driver += "t";
        for (const auto& word : words) driver += " " + singleQuoted(word);
        driver += "\n";
    }
    std::vector<std::string> asked;
    for (const auto& words : lines) asked.push_back(parsertest::joinedWords(words));
    // -h and --help come with every command.
    expectOffered("bash", driver, asked, expected, [](const std::string& line) { return line == "-h"; });
}

// zsh lists every name as it is with its description as written, and inserts every name and
// value quoted. compinit reads only the completion system's own functions here, which keeps the
// start short.
TEST(CompletionScripts, ZshOffersSpecialCharactersAsTheyAre) {
    if (!haveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
    const testsupport::TempFolder folder;
    ScriptFile file(completionScript(oddTree(), Shell::zsh));
    // How each name is typed, and inserted, on a zsh command line.
    const std::vector<std::string> typed{"back\\\\slash", "key:value", "say\\\"hi\\\"", "cost\\$5"};
    std::string input =
        "fpath=(/usr/share/zsh/functions/Completion/Base /usr/share/zsh/functions/Completion/Unix "
        "/usr/share/zsh/functions/Completion/Zsh /usr/share/zsh/functions/Completion); "
        "autoload -Uz compinit && compinit -u -D && source '" +
        file.path() + "'\n";
    input += "zstyle ':completion:*' list-separator '::'\n";
    input += "show() { print -rl -- '' \"[[$BUFFER]]\"; BUFFER= }; zle -N show; bindkey '^T' show\n";
    // Two listings, then each name and each value completed from its first two characters.
    const std::string options = "odd-tool key:value --";
    input += "odd-tool \t\x14" + options + "\t\x14";
    std::vector<std::string> expectedLines{"odd-tool ", options};
    for (const auto& word : typed) {
        input += "odd-tool " + word.substr(0, 2) + "\t\x14";
        expectedLines.push_back("odd-tool " + word + " ");
    }
    for (const auto& word : typed) {
        input += options + "key:value " + word.substr(0, 2) + "\t\x14";
        expectedLines.push_back(options + "key:value " + word + " ");
    }
    input += "exit\n";
    std::string shown = interactiveShell("zsh", folder.path().string(), input);
    std::erase(shown, '\r');

    std::vector<std::string> lines;
    for (auto at = shown.find("[[odd-tool"); at != std::string::npos; at = shown.find("[[odd-tool", at)) {
        const auto end = shown.find("]]\n", at);
        if (end == std::string::npos) break;
        lines.push_back(shown.substr(at + 2, end - at - 2));
        at = end;
    }
    EXPECT_EQ(lines, expectedLines) << shown;
    // A listed line: the name, spaces, the separator and the description.
    const auto listed = [&](const std::string& name, const std::string& description) {
        for (std::size_t at = shown.find("\n" + name + " "); at != std::string::npos;
             at = shown.find("\n" + name + " ", at + 1)) {
            const auto separator = shown.find_first_not_of(' ', at + 1 + name.size());
            if (shown.compare(separator, 3 + description.size(), ":: " + description) == 0) return true;
        }
        return false;
    };
    for (const auto& name : oddNames) {
        EXPECT_TRUE(listed(name, name + " " + oddHelp)) << name << " in\n" << shown;
        EXPECT_TRUE(listed("--" + name, name + " " + oddHelp)) << "--" << name << " in\n" << shown;
    }
}

// A fish single-quoted string.
std::string fishString(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// fish offers every name and value as it is, and every description as written.
TEST(CompletionScripts, FishOffersSpecialCharactersAsTheyAre) {
    if (!haveProgram("fish")) GTEST_SKIP() << "fish is not installed";
    ScriptFile file(completionScript(oddTree(), Shell::fish));
    // Command lines as typed in fish: each word quoted.
    std::vector<std::string> lines{"odd-tool "};
    std::vector<std::vector<std::string>> expected{{}};
    for (const auto& name : oddNames) expected.front().push_back(name + "\t" + name + " " + oddHelp);
    for (const auto& name : oddNames) {
        lines.push_back("odd-tool " + fishString(name) + " --");
        std::vector<std::string> options;
        for (const auto& option : oddNames) options.push_back("--" + option + "\t" + option + " " + oddHelp);
        options.push_back("--help\t" + std::string(ArgumentParser::helpAbstract));
        expected.push_back(options);
        // Values come with the help of their option (here named as the command).
        lines.push_back("odd-tool " + fishString(name) + " --" + fishString(name) + " ");
        std::vector<std::string> values;
        for (const auto& value : oddNames) values.push_back(value + "\t" + name + " " + oddHelp);
        expected.push_back(values);
    }
    std::string driver = "source " + fishString(file.path()) + "\n";
    for (const auto& line : lines) driver += "complete -C " + fishString(line) + "; echo .\n";
    expectOffered("fish", driver, lines, expected,
                  [](const std::string& line) { return line.starts_with("-h\t"); });
}

TEST(CompletionScripts, SpecialCharactersStayQuoted) {
    using namespace ArgumentParser;
    const auto root =
        Command("odd-tool")
            .withAbstract("It's [odd]: \"quoted\" $HOME `cmd` \\ back.")
            .withArguments(
                {option("mode", "Pick one; it's [x] $y `z`.").withAllowedValues({"a b", "it's", "$x", "[y]"}),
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
