// runMain: parse, run the selected command, and print outcomes to the standard streams.

#include "TestSupport.h"

namespace {

using namespace ArgumentParser;

struct RunCapture {
    int status = 0;
    std::string standardOutput;
    std::string standardError;
};

RunCapture runWith(std::vector<const char*> words, const std::function<void(const Invocation&)>& run) {
    words.insert(words.begin(), "palavox");
    RunCapture capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    capture.status = runMain(sample::tool(), static_cast<int>(words.size()), words.data(), run);
    capture.standardOutput = testing::internal::GetCapturedStdout();
    capture.standardError = testing::internal::GetCapturedStderr();
    return capture;
}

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

TEST(RunMain, UsageErrorNeverRunsTheCommand) {
    bool ran = false;
    const auto capture = runWith({"status", "--bogus"}, [&](const Invocation&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.status, 64);
    EXPECT_EQ(capture.standardOutput, "");
    EXPECT_TRUE(capture.standardError.starts_with("Error: Unknown option '--bogus'\n"));
}

TEST(RunMain, VersionGoesToStandardOutput) {
    const auto capture = runWith({"--version"}, [](const Invocation&) { FAIL() << "must not run"; });
    EXPECT_EQ(capture.status, 0);
    EXPECT_EQ(capture.standardOutput, "1.39\n");
    EXPECT_EQ(capture.standardError, "");
}

struct FailureCase {
    std::function<void()> fail;
    int expectedStatus;
    std::string expectedError;
};

class RunFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, MapToStatusAndMessage) {
    const auto& failure = GetParam();
    const auto capture = runWith({"status"}, [&](const Invocation&) {
        std::fputs("partial output\n", stdout);  // output printed before a failure stays printed
        failure.fail();
    });
    EXPECT_EQ(capture.status, failure.expectedStatus);
    EXPECT_EQ(capture.standardOutput, "partial output\n");
    EXPECT_EQ(capture.standardError, failure.expectedError);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunFailures,
    testing::Values(FailureCase{[] { throw ExitCode(2); }, 2, ""}, FailureCase{[] { throw ExitCode(0); }, 0, ""},
                    FailureCase{[] { throw ValidationError("Expected on or off"); }, 64,
                                "Error: Expected on or off\nUsage: palavox status [--json]\n"
                                "  See 'palavox status --help' for more information.\n"},
                    FailureCase{[] { throw std::runtime_error("broken pipe"); }, 1, "Error: broken pipe\n"}));

TEST(ArgumentsFrom, DropsTheProgramName) {
    const char* argv[] = {"palavox", "stt", "", "list"};
    EXPECT_EQ(argumentsFrom(4, argv), (std::vector<std::string>{"stt", "", "list"}));
    EXPECT_TRUE(argumentsFrom(1, argv).empty());
}

}  // namespace
