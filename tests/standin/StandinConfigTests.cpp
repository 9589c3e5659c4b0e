// SPDX-License-Identifier: Apache-2.0
// The stand-in's settings read from an environment: what each value sets, and the exact message
// for each value that is refused.

#include "StandinConfig.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace standintest {
namespace {

using namespace std::chrono_literals;

std::variant<standin::Config, std::string> configFrom(const std::map<std::string, std::string>& variables) {
    // An absent name gives nullopt while a name set to "" gives an empty string, so the cases can
    // test unset and empty apart.
    return standin::configFromEnvironment([&](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

// "/tmp/" and as many "s" as make `length` bytes.
std::string socketPathOfLength(std::size_t length) { return "/tmp/" + std::string(length - 5, 's'); }

struct RefusedSetting {
    std::string name;
    std::map<std::string, std::string> variables;
    // Compared in full with the string configFromEnvironment returns.
    std::string message;
};

// A variable set to `value` that is not a number of `what`.
RefusedSetting notANumber(std::string name, const std::string& variable, const std::string& value,
                          const std::string& what) {
    // For example, ("JobTimeOverADay", "PALAVOX_STANDIN_JOB_MS", "86400001", "milliseconds")
    // expects: PALAVOX_STANDIN_JOB_MS must be a number of milliseconds, not "86400001". Values out
    // of range get the same wording as values that are not numbers.
    return {
        std::move(name), {{variable, value}}, variable + " must be a number of " + what + ", not \"" + value + "\""};
}

class RefusedSettingTest : public ::testing::TestWithParam<RefusedSetting> {};

TEST_P(RefusedSettingTest, IsNamedInTheMessage) {
    auto loaded = configFrom(GetParam().variables);
    // ASSERT, so std::get below never meets a Config and throws.
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    EXPECT_EQ(std::get<std::string>(loaded), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSettingTest,
    ::testing::Values(
        notANumber("JobTimeNotANumber", "PALAVOX_STANDIN_JOB_MS", "fast", "milliseconds"),
        notANumber("JobTimeOverADay", "PALAVOX_STANDIN_JOB_MS", "86400001", "milliseconds"),
        notANumber("NotReadyTimeNegative", "PALAVOX_STANDIN_NOT_READY_MS", "-5", "milliseconds"),
        notANumber("IdleTimeEmpty", "PALAVOX_STANDIN_IDLE_MS", "", "milliseconds"),
        RefusedSetting{
            "IdleTimeZero", {{"PALAVOX_STANDIN_IDLE_MS", "0"}}, "PALAVOX_STANDIN_IDLE_MS must be at least 1"},
        notANumber("NotReadyRequestsNotANumber", "PALAVOX_STANDIN_NOT_READY_REQUESTS", "a few", "requests"),
        notANumber("JobPollsZero", "PALAVOX_STANDIN_JOB_POLLS", "0", "polls from 1 to 1000000"),
        notANumber("JobPollsTooMany", "PALAVOX_STANDIN_JOB_POLLS", "1000001", "polls from 1 to 1000000"),
        RefusedSetting{"FailingJobKindUnknown",
                       {{"PALAVOX_STANDIN_FAIL_JOBS", "transcription, export"}},
                       "PALAVOX_STANDIN_FAIL_JOBS takes transcription, summary and send, not \"export\""},
        RefusedSetting{"SocketPathEmpty", {{"PALAVOX_SOCKET", ""}}, "PALAVOX_SOCKET must be a socket path, not \"\""},
        // palavox could not reach it.
        RefusedSetting{"SocketPathOverPalavoxsLimit",
                       {{"PALAVOX_SOCKET", socketPathOfLength(102)}},
                       "Socket path too long: " + socketPathOfLength(102)},
        notANumber("UploadLimitWithUnit", "PALAVOX_STANDIN_MAX_UPLOAD", "1GB", "bytes")),
    testsupport::caseName);

TEST(SocketSettingTest, TakesAPathOfTheLengthPalavoxReaches) {
    // 101 bytes is accepted, the same limit the socket tests check at open.
    auto loaded = configFrom({{"PALAVOX_SOCKET", socketPathOfLength(101)}});
    // On failure the refusal message is printed, which a failing std::get would not show.
    ASSERT_TRUE(std::holds_alternative<standin::Config>(loaded)) << std::get<std::string>(loaded);
    EXPECT_EQ(std::get<standin::Config>(loaded).socketPath, socketPathOfLength(101));
}

struct AcceptedSetting {
    std::string name;
    std::map<std::string, std::string> variables;
    // Runs only when a Config was returned; it checks just the fields its case sets.
    std::function<void(const standin::Config&)> check;
};

class AcceptedSettingTest : public ::testing::TestWithParam<AcceptedSetting> {};

TEST_P(AcceptedSettingTest, SetsTheConfig) {
    auto loaded = configFrom(GetParam().variables);
    ASSERT_TRUE(std::holds_alternative<standin::Config>(loaded)) << std::get<std::string>(loaded);
    GetParam().check(std::get<standin::Config>(loaded));
}

INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedSettingTest,
    ::testing::Values(AcceptedSetting{"Defaults",
                                      {},
                                      [](const standin::Config& c) {
                                          EXPECT_EQ(c.socketPath, standin::defaultSocketPath());
                                          EXPECT_EQ(c.jobDuration, 1500ms);
                                          // Zero polls by default, although a value of 0 is
                                          // refused when set.
                                          EXPECT_EQ(c.jobPolls, 0u);
                                          EXPECT_EQ(c.idleTimeout, 10'000ms);
                                          // Every feature key is present by default.
                                          EXPECT_EQ(c.features, standin::allFeatureKeys());
                                          EXPECT_TRUE(c.downloaderInstalled);
                                          // busyCode and fixturePath are optionals that are empty
                                          // by default.
                                          EXPECT_FALSE(c.busyCode);
                                          EXPECT_FALSE(c.fixturePath);
                                      }},
                      AcceptedSetting{"Durations",
                                      {{"PALAVOX_STANDIN_JOB_MS", "0"},
                                       {"PALAVOX_STANDIN_NOT_READY_MS", "86400000"},
                                       {"PALAVOX_STANDIN_IDLE_MS", "1"}},
                                      [](const standin::Config& c) {
                                          // 0 ms is accepted for the job time, and 86,400,000 ms,
                                          // a full day, is the highest value accepted for
                                          // not-ready time.
                                          EXPECT_EQ(c.jobDuration, 0ms);
                                          EXPECT_EQ(c.notReadyFor, 86'400'000ms);
                                          EXPECT_EQ(c.idleTimeout, 1ms);
                                      }},
                      AcceptedSetting{"Counts",
                                      {{"PALAVOX_STANDIN_JOB_POLLS", "1000000"},
                                       {"PALAVOX_STANDIN_NOT_READY_REQUESTS", "3"},
                                       {"PALAVOX_STANDIN_MAX_UPLOAD", "0"}},
                                      [](const standin::Config& c) {
                                          // 1000000 is the upper end of the poll range, and an
                                          // upload limit of 0 is accepted.
                                          EXPECT_EQ(c.jobPolls, 1'000'000u);
                                          EXPECT_EQ(c.notReadyRequests, 3u);
                                          EXPECT_EQ(c.maxUploadBytes, 0u);
                                      }},
                      AcceptedSetting{"Texts",
                                      {{"PALAVOX_SOCKET", "a.sock"},
                                       {"PALAVOX_STANDIN_API_VERSION", "v2"},
                                       {"PALAVOX_STANDIN_APP_VERSION", ""},
                                       {"PALAVOX_STANDIN_BUSY", "recording_active"},
                                       {"PALAVOX_STANDIN_FIXTURE", "library.json"}},
                                      [](const standin::Config& c) {
                                          EXPECT_EQ(c.socketPath, "a.sock");
                                          EXPECT_EQ(c.apiVersion, "v2");
                                          // An empty app version is kept as "", while empty busy
                                          // and fixture values leave their defaults.
                                          EXPECT_EQ(c.appVersion, "");
                                          EXPECT_EQ(c.busyCode, "recording_active");
                                          EXPECT_EQ(c.fixturePath, "library.json");
                                      }},
                      AcceptedSetting{"EmptyTextsLeaveDefaults",
                                      {{"PALAVOX_STANDIN_BUSY", ""}, {"PALAVOX_STANDIN_FIXTURE", ""}},
                                      [](const standin::Config& c) {
                                          EXPECT_FALSE(c.busyCode);
                                          EXPECT_FALSE(c.fixturePath);
                                      }},
                      AcceptedSetting{"FeatureList",
                                      {{"PALAVOX_STANDIN_FEATURES", " sends, ,prompts "}},
                                      [](const standin::Config& c) {
                                          // Items are trimmed and empty items dropped: " sends,
                                          // ,prompts " gives two keys.
                                          EXPECT_EQ(c.features, (std::vector<std::string>{"sends", "prompts"}));
                                      }},
                      AcceptedSetting{
                          "NoFeatures",
                          {{"PALAVOX_STANDIN_FEATURES", ""}},
                          [](const standin::Config& c) { EXPECT_EQ(c.features, std::vector<std::string>{}); }},
                      AcceptedSetting{"FeaturesLeftOut",
                                      {{"PALAVOX_STANDIN_FEATURES", "-"}},
                                      [](const standin::Config& c) { EXPECT_FALSE(c.features); }},
                      AcceptedSetting{"FailingJobs",
                                      {{"PALAVOX_STANDIN_FAIL_JOBS", "send,summary"}},
                                      [](const standin::Config& c) {
                                          // A set, so the order given does not matter.
                                          EXPECT_EQ(c.failingJobKinds, (std::set<std::string>{"send", "summary"}));
                                      }},
                      AcceptedSetting{"DownloaderMissing",
                                      {{"PALAVOX_STANDIN_NO_DOWNLOADER", "1"}},
                                      [](const standin::Config& c) { EXPECT_FALSE(c.downloaderInstalled); }},
                      AcceptedSetting{"DownloaderPresentWithZero",
                                      {{"PALAVOX_STANDIN_NO_DOWNLOADER", "0"}},
                                      [](const standin::Config& c) { EXPECT_TRUE(c.downloaderInstalled); }},
                      AcceptedSetting{"DownloaderPresentWhenEmpty",
                                      {{"PALAVOX_STANDIN_NO_DOWNLOADER", ""}},
                                      [](const standin::Config& c) { EXPECT_TRUE(c.downloaderInstalled); }}),
    testsupport::caseName);

}  // namespace
}  // namespace standintest
