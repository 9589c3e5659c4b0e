// SPDX-License-Identifier: Apache-2.0
// runMain: parse, run the selected command, and print outcomes to the standard streams.

#include "TestSupport.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <system_error>

namespace {

using namespace ArgumentParser;

// The exit status and both standard streams of one runMain call.
struct RunCapture {
    int status = 0;
    std::string standardOutput;
    std::string standardError;
};

// Prepends the program name because runMain takes argc and argv like main, and argumentsFrom drops
// the first word. Capturing starts before the call and is collected after it, so everything
// runMain prints is included.
RunCapture runWith(std::vector<const char*> words, const std::function<void(const Invocation&)>& run) {
    words.insert(words.begin(), "palavox");
    RunCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // words.data() stands in for argv, so words must stay alive for the whole call; it does, as a
    // by-value parameter.
    capture.status = runMain(parsertest::palavox(), static_cast<int>(words.size()), words.data(), run);
    capture.standardOutput = testing::internal::GetCapturedStdout();
    capture.standardError = testing::internal::GetCapturedStderr();
    return capture;
}

// A successful run calls the callback with the parsed invocation, and runMain prints nothing of
// its own.
TEST(RunMain, RunsTheSelectedCommand) {
    std::string ranPath;
    bool json = false;
    const auto capture = runWith({"status", "--json"}, [&](const Invocation& invocation) {
        ranPath = invocation.pathString();
        json = invocation.values.flag("json");
    });
    EXPECT_EQ(capture.status, 0);
    EXPECT_EQ(ranPath, "status");
    EXPECT_TRUE(json);
    EXPECT_EQ(capture.standardOutput, "");
    EXPECT_EQ(capture.standardError, "");
}

// An unknown option ends parsing with status 64 and an error on standard error, before the
// callback can run.
TEST(RunMain, UsageErrorNeverRunsTheCommand) {
    bool ran = false;
    const auto capture = runWith({"status", "--bogus"}, [&](const Invocation&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.status, 64);
    EXPECT_EQ(capture.standardOutput, "");
    EXPECT_TRUE(capture.standardError.starts_with("Error: Unknown option '--bogus'\n"));
}

// The callback fails the test if reached, because --version must be answered without running any
// command.
TEST(RunMain, VersionGoesToStandardOutput) {
    const auto capture = runWith({"--version"}, [](const Invocation&) { FAIL() << "must not run"; });
    EXPECT_EQ(capture.status, 0);
    EXPECT_EQ(capture.standardOutput, "1.39\n");
    EXPECT_EQ(capture.standardError, "");
}

// A tree whose commands carry their own run steps; each step records its path and a value.
Command treeWithSteps(std::vector<std::string>& ran) {
    // Builds a run step for one path. The step captures ran by reference, so the caller's vector
    // must outlive the returned tree; each run appends "path:id".
    const auto step = [&ran](std::string path) {
        return [&ran, path](const ParsedValues& values) { ran.push_back(path + ":" + values.value("id")); };
    };
    // The select and send commands carry steps. stt list has none, and its id option defaults to
    // "-", which gives the steps something to read.
    return Command("palavox").withVersion("1.39").withSubcommands({
        Command("stt").withSubcommands({
            Command("select").withArguments({positional("id", "Model id.")}).withRun(step("stt select")),
            Command("list").withArguments({option("id", "Unused.").withDefault("-")}),
        }),
        Command("send").withArguments({positional("id", "Recording id.")}).withRun(step("send")),
    });
}

// Unlike runWith, no callback is passed, so runMain must use the step attached to the selected
// command.
RunCapture runSteps(const Command& root, std::vector<const char*> words) {
    words.insert(words.begin(), "palavox");
    RunCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    capture.status = runMain(root, static_cast<int>(words.size()), words.data());
    capture.standardOutput = testing::internal::GetCapturedStdout();
    capture.standardError = testing::internal::GetCapturedStderr();
    return capture;
}

TEST(RunMain, RunsTheStepTheSelectedCommandCarries) {
    std::vector<std::string> ran;
    const Command root = treeWithSteps(ran);
    // Each run appends once, in call order, and the expected list below depends on that order.
    EXPECT_EQ(runSteps(root, {"stt", "select", "m1"}).status, 0);
    EXPECT_EQ(runSteps(root, {"send", "r7"}).status, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"stt select:m1", "send:r7"}));
}

// A selected command with no step runs nothing and ends with status 1 and a one-line error naming
// its path.
TEST(RunMain, ASelectedCommandWithoutItsStepFailsAloud) {
    std::vector<std::string> ran;
    const auto capture = runSteps(treeWithSteps(ran), {"stt", "list"});
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(capture.status, 1);
    EXPECT_EQ(capture.standardOutput, "");
    EXPECT_EQ(capture.standardError, "Error: No run step for \"stt list\".\n");
}

// The root has a subcommand but also its own step, and with no words that step runs instead of
// showing help.
TEST(RunMain, AGroupGivenAStepRunsItWhenNoSubcommandIsNamed) {
    bool ran = false;
    const Command root = Command("palavox")
                             .withSubcommands({Command("status").withRun([](const ParsedValues&) {})})
                             .withRun([&ran](const ParsedValues&) { ran = true; });
    EXPECT_EQ(runSteps(root, {}).status, 0);
    EXPECT_TRUE(ran);
}

// Only stt list is reported for treeWithSteps: groups are skipped, and the other leaves carry
// steps.
TEST(CommandsWithoutRunStep, NamesEveryCommandThatRunsWithoutAStep) {
    std::vector<std::string> ran;
    EXPECT_EQ(commandsWithoutRunStep(treeWithSteps(ran)), (std::vector<std::string>{"stt list"}));
    // Groups show their help and need no step; a root that runs does.
    const Command root = Command("palavox").withRunStep().withSubcommands({Command("status")});
    // withRunStep() without a function makes the root runnable but stepless, so it is listed as
    // the empty path next to its stepless leaf.
    EXPECT_EQ(commandsWithoutRunStep(root), (std::vector<std::string>{"", "status"}));
    EXPECT_TRUE(commandsWithoutRunStep(Command("palavox").withRun([](const ParsedValues&) {})).empty());
}

// One way the callback can fail, with the status and standard error runMain must produce.
struct FailureCase {
    std::function<void()> fail;
    int expectedStatus;
    std::string expectedError;
};

class RunFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, MapToStatusAndMessage) {
    const auto& failure = GetParam();
    // The line printed before the failure must still appear in standard output, so a failure does
    // not discard earlier output.
    const auto capture = runWith({"status"}, [&](const Invocation&) {
        std::fputs("partial output\n", stdout);  // output printed before a failure stays printed
        failure.fail();
    });
    EXPECT_EQ(capture.status, failure.expectedStatus);
    EXPECT_EQ(capture.standardOutput, "partial output\n");
    EXPECT_EQ(capture.standardError, failure.expectedError);
}

// ExitCode(n) yields status n with no message, even for 0. ValidationError yields 64 plus the
// selected command's usage lines. Any other exception yields 1 and "Error: " with its text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RunFailures,
    testing::Values(FailureCase{[] { throw ExitCode(2); }, 2, ""}, FailureCase{[] { throw ExitCode(0); }, 0, ""},
                    FailureCase{[] { throw ValidationError("Expected on or off"); }, 64,
                                "Error: Expected on or off\nUsage: palavox status [--json]\n"
                                "  See 'palavox status --help' for more information.\n"},
                    FailureCase{[] { throw std::runtime_error("broken pipe"); }, 1, "Error: broken pipe\n"}));

// Runs `body` with standard output on `fd` and returns what it wrote to standard error.
std::string standardErrorWithOutputOn(int fd, const std::function<void()>& body) {
    // Flushing first sends earlier buffered output to the real standard output; dup keeps a
    // descriptor to restore afterwards.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    testing::internal::CaptureStderr();
    body();
    const std::string standardError = testing::internal::GetCapturedStderr();
    // Drops what stdio still buffers after body, and clearerr resets the error flag. Without both,
    // later writes would reach the restored output or look failed.
    __fpurge(stdout);  // nothing that failed may reach the real output later
    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return standardError;
}

// Writes to /dev/full fail with ENOSPC, which strerror renders as this text.
const std::string fullDeviceError = "Error: Cannot write to standard output: No space left on device\n";

struct OutputFailureCase {
    std::string name;
    std::vector<const char*> words;
    std::function<void(const Invocation&)> run;
};

class OutputFailures : public testing::TestWithParam<OutputFailureCase> {};

// With standard output on /dev/full, every row must end with status 1 and exactly one error line.
// The failed write may be the version text, help text, a write from the step, or text left in the
// stdio buffer.
TEST_P(OutputFailures, EndWithOneLineAndStatusOne) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // A copy, because GetParam() is const and the program name must be inserted in front.
    auto words = GetParam().words;
    words.insert(words.begin(), "palavox");
    int status = 0;
    const std::string standardError = standardErrorWithOutputOn(full, [&] {
        status = runMain(parsertest::palavox(), static_cast<int>(words.size()), words.data(), GetParam().run);
    });
    ::close(full);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(standardError, fullDeviceError);
}

// FinalFlush writes only into the stdio buffer, so its failure surfaces when runMain flushes at
// the end. The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputFailures,
    testing::Values(OutputFailureCase{"Version", {"--version"}, [](const Invocation&) {}},
                    OutputFailureCase{"Help", {"status", "--help"}, [](const Invocation&) {}},
                    OutputFailureCase{"WriteOfTheRunStep",
                                      {"status"},
                                      [](const Invocation&) { writeStandardOutput("status: running\n"); }},
                    OutputFailureCase{
                        "FinalFlush", {"status"}, [](const Invocation&) { std::fputs("status: running\n", stdout); }}),
    [](const auto& testInfo) { return testInfo.param.name; });

// writeStandardOutput reports a failed write as std::system_error, whose what() names the system
// cause after a fixed prefix.
TEST(WriteStandardOutput, NamesTheCause) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    std::string message;
    standardErrorWithOutputOn(full, [&] {
        try {
            writeStandardOutput("text\n");
        } catch (const std::system_error& error) {
            message = error.what();
        }
    });
    ::close(full);
    EXPECT_EQ(message, "Cannot write to standard output: No space left on device");
}

// With the read end closed and SIGPIPE ignored, a write fails with EPIPE instead of killing the
// process. Neither writeStandardOutput nor emit treats that as an error, and the previous handler
// is restored afterwards.
TEST(WriteStandardOutput, AClosedPipeIsNoError) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const std::string standardError = standardErrorWithOutputOn(ends[1], [] {
        EXPECT_NO_THROW(writeStandardOutput("text\n"));
        EXPECT_EQ(emit(Outcome{"help\n", "", 0}), 0);
    });
    ::signal(SIGPIPE, previous);
    ::close(ends[1]);
    EXPECT_EQ(standardError, "");
}

// What standard error receives while `body` runs with it on a pseudo-terminal (as the terminal
// echoes it, line feeds turned into CR LF) or on a pipe.
std::string standardErrorOn(bool terminal, const std::function<void()>& body) {
    // Nothing is read until body returns, so body's output must fit in the pipe or pseudo-terminal
    // buffer. For a terminal, the master end is opened, granted and unlocked before ptsname's
    // slave end can be opened.
    int reader = -1;
    int writer = -1;
    if (terminal) {
        reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        EXPECT_EQ(::grantpt(reader), 0);
        EXPECT_EQ(::unlockpt(reader), 0);
        writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        reader = ends[0];
        writer = ends[1];
    }
    // Flushing before and after body makes every stdio write from body land on writer, not on the
    // real stream.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(writer, STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(writer);
    std::string text;
    char chunk[4096];
    // The loop stops when read returns 0 (end of file once every write end is closed) or fails. On
    // a closed pseudo-terminal, read fails rather than returning 0.
    for (ssize_t count; (count = ::read(reader, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(count));
    ::close(reader);
    return text;
}

// The rule shows ESC as "^[". On a terminal emit passes error text through it; on a pipe the text
// stays untouched; and without a rule, ESC reaches the terminal unchanged. The status is returned
// each time.
TEST(Emit, ErrorTextOnATerminalGoesThroughTheProgramsRule) {
    const TerminalText shown = [](std::string_view text) {
        std::string out;
        for (const char byte : text) out += byte == '\x1b' ? std::string("^[") : std::string(1, byte);
        return out;
    };
    const Outcome outcome{"", "Error: Unexpected argument 'a\x1b[2J.m4a'\n", 64};
    int status = 0;
    EXPECT_EQ(standardErrorOn(true, [&] { status = emit(outcome, shown); }),
              "Error: Unexpected argument 'a^[[2J.m4a'\r\n");
    EXPECT_EQ(status, 64);
    EXPECT_EQ(standardErrorOn(false, [&] { status = emit(outcome, shown); }), outcome.standardError);
    EXPECT_EQ(standardErrorOn(true, [&] { status = emit(outcome); }), "Error: Unexpected argument 'a\x1b[2J.m4a'\r\n");
}

// argv[0] is dropped and an empty word is kept as an argument; with argc 1 nothing remains.
TEST(ArgumentsFrom, DropsTheProgramName) {
    const char* argv[] = {"palavox", "stt", "", "list"};
    EXPECT_EQ(argumentsFrom(4, argv), (std::vector<std::string>{"stt", "", "list"}));
    EXPECT_TRUE(argumentsFrom(1, argv).empty());
}

}  // namespace
