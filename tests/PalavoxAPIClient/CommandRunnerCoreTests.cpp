// SPDX-License-Identifier: Apache-2.0
// The command runner's shared machinery: error messages and exit codes, the not-ready retry, the
// feature gate, JSON output, the status operation and the standard-error writers.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TextTable.h"

#include "support/FakeAPIClient.h"
#include "support/NamedCase.h"
#include "support/RunnerFixture.h"
#include "support/RunSync.h"
#include "support/VirtualClock.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PalavoxAPI {

// Reaches the runner's private helpers that operations share.
struct CommandRunnerTestAccess {
    // Lets a test run a body behind the runner's feature gate; the tests below check that the gate
    // reads the status first and runs the body only when the required key is among its features.
    static asio::awaitable<OperationResult> gated(const CommandRunner& runner, CommandRunner::Requirement require,
                                                  CommandRunner::Body body) {
        return runner.gated(std::move(require), std::move(body));
    }
    // Runs a body with the runner's error handling, so an exception becomes a written message plus
    // an exit code; UnwrappedNotReadyIsHandledAtOnce shows it adds no not-ready retry.
    static asio::awaitable<OperationResult> guarded(const CommandRunner& runner, CommandRunner::Body body) {
        return runner.guarded(std::move(body));
    }
    // Pairs the feature key the status must list with the label the refusal message names, e.g.
    // "sending to destinations" in "Palavox 1.30 does not support sending to destinations. Update
    // Palavox.".
    static CommandRunner::Requirement requiring(std::string key, std::string label) {
        return CommandRunner::requiring(Feature{key, label});
    }
    // Gives the exit code for a captured exception and writes its message through the runner's
    // message writer, which the fixture collects in messages.
    static std::int32_t handle(const CommandRunner& runner, std::exception_ptr error) {
        return runner.handle(std::move(error));
    }
    // Wraps any client call in the retry that repeats it while it throws appNotReady, waiting on
    // the runner's timekeeper between attempts; calls with and without a result both work.
    template <typename Call>
    static auto withNotReadyRetry(const CommandRunner& runner, Call call) {
        return runner.withNotReadyRetry(std::move(call));
    }
    // Serialises a value the way the runner's JSON output does: compact, keys sorted, absent
    // optionals left out and "/" written as "\/".
    template <typename Value>
    static std::string jsonString(const Value& value) {
        return CommandRunner::jsonString(value);
    }
    // The plain-text form of a status, one "key: value" line per field, joined without a final
    // line feed.
    static std::string statusText(const Status& status) { return CommandRunner::statusText(status); }
};

}  // namespace PalavoxAPI

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::ClientError;
using PalavoxAPI::CommandRunner;
using PalavoxAPI::OperationResult;
using PalavoxAPI::Status;
using Access = PalavoxAPI::CommandRunnerTestAccess;
using testsupport::makeStatus;
using testsupport::runSync;
using testsupport::operator<<;
using testsupport::TextCase;

// Taken from ClientError rather than written out, so the retry tests follow any change to the
// not-ready wording.
const std::string notReadyMessage = ClientError::appNotReady().cliOutcome().message;

// A runner over a fake client that collects what it writes, on a virtual clock.
class RunnerTest : public testsupport::RunnerFixture {
  protected:
    // The result the runner gives after handling an error: no output, only the exit code.
    static OperationResult failed(std::int32_t code) { return OperationResult{"", code}; }

    // The gate for `key` over a body that counts its runs in bodyRuns and gives `outcome`.
    OperationResult runGated(const std::string& key, const std::string& label, OperationResult outcome = {}) {
        // A new runner is built on each call, so it picks up the fixture's current app, clock and
        // flags; the body counts its runs so a test can tell whether the gate let it through.
        return runSync(Access::gated(runner(), Access::requiring(key, label),
                                     [this, outcome]() -> asio::awaitable<OperationResult> {
                                         ++bodyRuns;
                                         co_return outcome;
                                     }));
    }
    // Not reset by the fixture between loop iterations; tests that loop set it back to 0
    // themselves.
    int bodyRuns = 0;
};

// ---------------------------------------------------------------------------------------------
// cliOutcome

struct OutcomeCase {
    // Becomes the parameterised test's name through testsupport::caseName.
    std::string name;
    ClientError error;
    std::string message;
    // The process exit code the command line would return for this error.
    std::int32_t code;
};

class CLIOutcomeTable : public ::testing::TestWithParam<OutcomeCase> {};

// Message and exit code are checked separately so a failure shows which of the two is wrong.
TEST_P(CLIOutcomeTable, MessageAndExitCode) {
    const OutcomeCase& c = GetParam();
    PalavoxAPI::CLIOutcome outcome = c.error.cliOutcome();
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.exitCode, c.code);
}

// Exit codes fall in three groups: 1 for API errors, 2 for connection, socket-path, downloader,
// unsupported-feature and not-ready errors, 75 for retryLater. An API error always reads "API
// error (status): text", even with status 0 or -1 and empty text. retryLater adds a full stop only
// when the text lacks one: "Busy." stays, "" gives ". Try again later." and the ellipsis character
// is not taken as a full stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, CLIOutcomeTable,
    ::testing::Values(
        OutcomeCase{"ConnectionFailed", ClientError::connectionFailed("connect: refused"), "connect: refused", 2},
        OutcomeCase{"Api", ClientError::api(404, "Not found"), "API error (404): Not found", 1},
        OutcomeCase{"ApiVersionRefusal", ClientError::api(0, "unsupported Developer API version \"v2\" (expected v1)"),
                    "API error (0): unsupported Developer API version \"v2\" (expected v1)", 1},
        OutcomeCase{"ApiNegativeStatus", ClientError::api(-1, ""), "API error (-1): ", 1},
        OutcomeCase{"SocketPathTooLong", ClientError::socketPathTooLong("/a/b.sock"), "Socket path too long: /a/b.sock",
                    2},
        OutcomeCase{"DownloaderUnavailable", ClientError::downloaderUnavailable("yt-dlp missing"), "yt-dlp missing", 2},
        OutcomeCase{"UnsupportedByApp",
                    ClientError::unsupportedByApp("Palavox 1.30 does not support prompts. Update Palavox."),
                    "Palavox 1.30 does not support prompts. Update Palavox.", 2},
        OutcomeCase{"RetryLaterAddsFullStop", ClientError::retryLater("A recording is in progress"),
                    "A recording is in progress. Try again later.", 75},
        OutcomeCase{"RetryLaterKeepsFullStop", ClientError::retryLater("Busy."), "Busy. Try again later.", 75},
        OutcomeCase{"RetryLaterEmpty", ClientError::retryLater(""), ". Try again later.", 75},
        OutcomeCase{"RetryLaterEllipsisCharacter", ClientError::retryLater("Wait\u2026"),
                    "Wait\u2026. Try again later.", 75},
        OutcomeCase{"AppNotReady", ClientError::appNotReady(), "Palavox is still starting. Try again in a moment.", 2}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// handle

TEST_F(RunnerTest, HandleWordsEachKindOfError) {
    struct Case {
        std::exception_ptr error;
        std::string message;
        std::int32_t code;
    };
    // The named match errors and a std::runtime_error give their own text unchanged with code 1; a
    // thrown value that is not an exception (here the int 42) gives "Unknown error" with code 1.
    std::vector<Case> cases = {
        {std::make_exception_ptr(ClientError::retryLater("busy")), "busy. Try again later.", 75},
        {std::make_exception_ptr(PalavoxAPI::PromptMatchError("No prompt found matching title prefix \"x\".")),
         "No prompt found matching title prefix \"x\".", 1},
        {std::make_exception_ptr(PalavoxAPI::DestinationMatchError("\"w\" matches 2 destinations; pass an id:\n  a")),
         "\"w\" matches 2 destinations; pass an id:\n  a", 1},
        {std::make_exception_ptr(PalavoxAPI::NoSummariesError("No summaries for r1")), "No summaries for r1", 1},
        {std::make_exception_ptr(PalavoxAPI::SummaryMatchError("No summary found matching id prefix \"3f\".")),
         "No summary found matching id prefix \"3f\".", 1},
        {std::make_exception_ptr(std::runtime_error("Permission denied")), "Permission denied", 1},
        {std::make_exception_ptr(42), "Unknown error", 1},
    };
    // One runner serves every case; messages is cleared first so each handle call must write
    // exactly one message of its own.
    CommandRunner r = runner();
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_EQ(Access::handle(r, c.error), c.code);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
    // Error handling writes to messages only, never to the progress stream.
    EXPECT_TRUE(progress.empty());
}

TEST_F(RunnerTest, CancelledWaitIsAPlatformErrorWithCodeOne) {
    CommandRunner r = runner();
    // The error a cancelled asio wait raises; only its code 1 and a non-empty message are checked,
    // not the wording.
    auto error = std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
    EXPECT_EQ(Access::handle(r, error), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].empty());
}

// ---------------------------------------------------------------------------------------------
// Not-ready retry

TEST_F(RunnerTest, StatusGivesUpAfterSixAttemptsAndFiveWaits) {
    // Every call fails, so the retry must run out on its own.
    app->on.status.alwaysThrow(ClientError::appNotReady());

    // false asks for text output; the JSON tests below pass true.
    OperationResult result = runSync(runner().status(false));

    EXPECT_EQ(result, failed(2));
    // Six attempts with a wait between each pair gives five waits; the virtual clock records each
    // requested wait instead of sleeping.
    EXPECT_EQ(app->on.status.callCount(), 6u);
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(5, 250ms));
    // Running out of attempts writes a single not-ready message, not one per attempt.
    EXPECT_EQ(messages, std::vector<std::string>{notReadyMessage});
}

TEST_F(RunnerTest, StatusSucceedsOnTheThirdAttempt) {
    // Two failures then a status: three calls, two waits, and success leaves no message behind.
    app->on.status.thenThrow(ClientError::appNotReady(), 2).thenReturn(makeStatus());

    OperationResult result = runSync(runner().status(false));

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(app->on.status.callCount(), 3u);
    EXPECT_EQ(clock.sleeps.size(), 2u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(RunnerTest, OtherFailuresAreNotRetried) {
    // retryLater is included because it also means "try again", yet it is reported after one call
    // with its own code 75.
    for (ClientError error :
         {ClientError::api(500, "boom"), ClientError::connectionFailed("gone"), ClientError::retryLater("busy")}) {
        SCOPED_TRACE(error.what());
        // A fresh fake per error restarts call counts and scripted replies; runner() is called
        // afterwards so it sees this fake.
        app = std::make_shared<testsupport::FakeAPIClient>();
        messages.clear();
        clock.sleeps.clear();
        app->on.status.thenThrow(error);

        OperationResult result = runSync(runner().status(false));

        EXPECT_EQ(result, failed(error.cliOutcome().exitCode));
        EXPECT_EQ(app->on.status.callCount(), 1u);
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_EQ(messages, std::vector<std::string>{error.cliOutcome().message});
    }
}

TEST_F(RunnerTest, NotReadyThenAnotherErrorStopsAtThatError) {
    // The first failure is retried after one wait; the API error that follows ends the retry at
    // once with code 1.
    app->on.status.thenThrow(ClientError::appNotReady()).thenThrow(ClientError::api(403, "no"));

    EXPECT_EQ(runSync(runner().status(false)), failed(1));
    EXPECT_EQ(app->on.status.callCount(), 2u);
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(messages, std::vector<std::string>{"API error (403): no"});
}

TEST_F(RunnerTest, RetryWorksForCallsWithoutResult) {
    // Five failures then success: the sixth and last allowed attempt succeeds, so six calls and
    // five waits end without an error.
    app->on.deletePrompt.thenThrow(ClientError::appNotReady(), 5).thenSucceed();
    CommandRunner r = runner();

    runSync(Access::withNotReadyRetry(r, [&] { return app->deletePrompt("p1"); }));

    EXPECT_EQ(app->on.deletePrompt.callCount(), 6u);
    EXPECT_EQ(clock.sleeps.size(), 5u);
}

TEST_F(RunnerTest, RetryPassesOnACancelledSleep) {
    app->on.status.alwaysThrow(ClientError::appNotReady());
    // A timekeeper whose sleep is always cancelled, to show that the retry lets the cancellation
    // through instead of counting it as a failed attempt.
    CommandRunner r = runner().withTimekeeper(
        PalavoxAPI::Timekeeper{[this] { return clock.now; },
                               [](PalavoxAPI::ContinuousClock::time_point) -> asio::awaitable<void> {
                                   throw asio::system_error(asio::error::operation_aborted);
                                   // Never reached, but it makes the lambda a coroutine, so the
                                   // exception is raised when the runner awaits the sleep rather
                                   // than when it calls the lambda.
                                   co_return;
                               }});

    EXPECT_THROW(runSync(Access::withNotReadyRetry(r, [&] { return app->status(); })), asio::system_error);
    EXPECT_EQ(app->on.status.callCount(), 1u);

    // Through the status operation the same cancellation is handled and ends with code 1.
    EXPECT_EQ(runSync(r.status(false)), failed(1));
}

TEST_F(RunnerTest, RetryWaitsOnTheRealClock) {
    app->on.status.thenThrow(ClientError::appNotReady(), 2).thenReturn(makeStatus());
    // retryDelay is read by runner(), so it must be set before the runner is built; two real waits
    // of 1 ms each mean at least 2 ms must pass.
    retryDelay = 1ms;
    CommandRunner r = runner().withTimekeeper(PalavoxAPI::Timekeeper::continuous());

    auto before = PalavoxAPI::ContinuousClock::now();
    EXPECT_EQ(runSync(r.status(false)).exitCode, 0);
    EXPECT_GE(PalavoxAPI::ContinuousClock::now() - before, 2ms);
}

TEST_F(RunnerTest, UnwrappedNotReadyIsHandledAtOnce) {
    app->on.jobStatus.thenThrow(ClientError::appNotReady());
    CommandRunner r = runner();

    // The client call inside the body is not wrapped in the retry, so not-ready reaches the error
    // handler on the first call with code 2 and no wait.
    OperationResult result = runSync(Access::guarded(r, [&]() -> asio::awaitable<OperationResult> {
        auto job = co_await app->jobStatus("j1");
        co_return OperationResult{job.status, 0};
    }));

    EXPECT_EQ(result, failed(2));
    EXPECT_EQ(app->on.jobStatus.callCount(), 1u);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(messages, std::vector<std::string>{notReadyMessage});
}

// ---------------------------------------------------------------------------------------------
// Feature gate

TEST_F(RunnerTest, GateRunsTheBodyWhenTheFeatureIsThere) {
    // The status lists "sends", the key the gate asks for below.
    app->on.status.thenReturn(makeStatus({{"prompts", "sends"}}));

    OperationResult result = runGated("sends", "sending to destinations", {"body output", 7});

    EXPECT_EQ(result, (OperationResult{"body output", 7}));
    EXPECT_EQ(bodyRuns, 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(RunnerTest, GateRefusesWithoutTheFeature) {
    using Features = std::optional<std::vector<std::string>>;
    // Three refusals: no features field at all, an empty list, and "Sends" which differs only in
    // case, so the match is case-sensitive.
    for (Features features :
         {Features{}, Features{std::vector<std::string>{}}, Features{std::vector<std::string>{"Sends", "prompts"}}}) {
        app = std::make_shared<testsupport::FakeAPIClient>();
        messages.clear();
        app->on.status.thenReturn(makeStatus(features, "1.30"));
        bodyRuns = 0;

        OperationResult result = runGated("sends", "sending to destinations");

        EXPECT_EQ(result, failed(2));
        EXPECT_EQ(bodyRuns, 0);
        // The call log holds only the status read, which shows the body never reached the client.
        EXPECT_EQ(app->callLog, std::vector<std::string>{"status"});
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Palavox 1.30 does not support sending to destinations. Update Palavox."});
    }
}

TEST_F(RunnerTest, GateRetriesItsStatusReadWhileNotReady) {
    // Three not-ready failures then a status listing "prompts": four calls and three waits before
    // the body runs once.
    app->on.status.thenThrow(ClientError::appNotReady(), 3).thenReturn(makeStatus({{"prompts"}}));

    OperationResult result = runGated("prompts", "prompts", {"ok", 0});

    EXPECT_EQ(result, (OperationResult{"ok", 0}));
    EXPECT_EQ(bodyRuns, 1);
    EXPECT_EQ(app->on.status.callCount(), 4u);
    EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST_F(RunnerTest, GateHandlesAFailedStatusRead) {
    // A failing status read is handled like any other error: code 2 and the text of
    // connectionFailed as it is.
    app->on.status.thenThrow(ClientError::connectionFailed("peer closed"));

    OperationResult result = runGated("prompts", "prompts");

    EXPECT_EQ(result, failed(2));
    EXPECT_EQ(bodyRuns, 0);
    EXPECT_EQ(messages, std::vector<std::string>{"peer closed"});
}

TEST_F(RunnerTest, GateHandlesAFailingBody) {
    app->on.status.thenReturn(makeStatus({{"deletes"}}));
    // An error thrown inside the body goes through the same handling, so retryLater gives code 75
    // and its "Try again later." message.
    app->on.deleteSummary.thenThrow(ClientError::retryLater("Summary in use"));
    CommandRunner r = runner();

    OperationResult result =
        runSync(Access::gated(r, Access::requiring("deletes", "deletes"), [&]() -> asio::awaitable<OperationResult> {
            co_await app->deleteSummary("s1");
            co_return OperationResult{};
        }));

    EXPECT_EQ(result, failed(75));
    EXPECT_EQ(messages, std::vector<std::string>{"Summary in use. Try again later."});
}

// ---------------------------------------------------------------------------------------------
// Status operation and its texts

Status fullStatus() {
    // Fills every optional field; the intelligence model id holds a "/" for the JSON escape test
    // and the display name a non-ASCII character.
    Status status = makeStatus({{"sends", "url_transcription"}}, "2.0");
    status.activeVoiceModel = PalavoxAPI::VoiceModelRef{"large-3", "Large"};
    status.activeIntelligenceModel = PalavoxAPI::IntelligenceModelRef{"a/b", "openai", "GPT \u00e9"};
    return status;
}

TEST_F(RunnerTest, StatusTextShowsEveryLineInOrder) {
    app->on.status.thenReturn(fullStatus());

    OperationResult result = runSync(runner().status(false));

    // The voice model shows as "name (id)" and the intelligence model as "displayName (provider)";
    // the features list does not appear in text output.
    EXPECT_EQ(result.output,
              "status: ok\nversion: 2.0\napiVersion: v1\nready: true\n"
              "activeVoiceModel: Large (large-3)\nactiveIntelligenceModel: GPT \u00e9 (openai)");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(RunnerTest, ATerminalSeesTheApplicationsControlCharactersAndAPipeGetsThemUnchanged) {
    Status status = fullStatus();
    // The model name carries an escape sequence ending in BEL and the C1 character U+009B.
    status.activeVoiceModel = PalavoxAPI::VoiceModelRef{"large-3", "\x1b]52;c;eA==\x07Large\u009b2J"};
    const std::string raw = "activeVoiceModel: \x1b]52;c;eA==\x07Large\u009b2J (large-3)";
    // On a terminal ESC shows as ^[, BEL as ^G and the C1 character as M-^[; a pipe gets the raw
    // bytes.
    const std::string shown = "activeVoiceModel: ^[]52;c;eA==^GLargeM-^[2J (large-3)";
    for (const bool terminal : {false, true}) {
        // The fixture flag that makes runner() believe standard output is a terminal.
        onTerminal = terminal;
        app->on.status.thenReturn(status);
        const OperationResult result = runSync(runner().status(false));
        EXPECT_NE(result.output.find(terminal ? shown : raw), std::string::npos) << terminal << result.output;
        EXPECT_EQ(result.exitCode, 0);

        // Every operation's text, gated ones included; line feeds and tabs stay.
        app->on.status.thenReturn(makeStatus({{"prompts", "sends"}}));
        const OperationResult body = runSync(
            Access::gated(runner(), Access::requiring("sends", "sending"), []() -> asio::awaitable<OperationResult> {
                // Holds a tab, a "\r\n" pair, an escape sequence and a lone carriage return.
                co_return OperationResult{"a\tb\r\n\x1b[2J\rc", 0};
            }));
        // On a terminal the tab and the "\r\n" pair stay, while ESC becomes ^[ and the lone "\r"
        // becomes ^M.
        EXPECT_EQ(body.output, terminal ? "a\tb\r\n^[[2J^Mc" : "a\tb\r\n\x1b[2J\rc");
    }
}

TEST(StatusText, ExampleWithVoiceModelOnly) {
    // Aggregate order is status, version, apiVersion, ready, voice model, intelligence model,
    // features; apiVersion is printed as given, here "one".
    Status status{"ok", "2.0", "one", true, PalavoxAPI::VoiceModelRef{"large-3", "Large"}, std::nullopt, std::nullopt};
    EXPECT_EQ(Access::statusText(status),
              "status: ok\nversion: 2.0\napiVersion: one\nready: true\nactiveVoiceModel: Large (large-3)");
}

TEST(StatusText, NeitherModelGivesFourLines) {
    // With neither model only four lines remain; features are never printed and ready false prints
    // as "false".
    Status status{"starting", "1.39", "v1", false, std::nullopt, std::nullopt, std::vector<std::string>{"sends"}};
    EXPECT_EQ(Access::statusText(status), "status: starting\nversion: 1.39\napiVersion: v1\nready: false");
}

TEST(StatusText, EmptyVoiceModelNameKeepsBothSpaces) {
    // An empty name still leaves the space after the colon and the one before the parenthesis.
    Status status{"ok", "1", "v1", true, PalavoxAPI::VoiceModelRef{"m1", ""}, std::nullopt, std::nullopt};
    EXPECT_EQ(Access::statusText(status),
              "status: ok\nversion: 1\napiVersion: v1\nready: true\nactiveVoiceModel:  (m1)");
}

TEST(StatusText, IntelligenceModelOnly) {
    Status status{"ok",        "1",          "v1",
                  true,        std::nullopt, PalavoxAPI::IntelligenceModelRef{"c1", "anthropic", "Claude"},
                  std::nullopt};
    EXPECT_EQ(Access::statusText(status),
              "status: ok\nversion: 1\napiVersion: v1\nready: true\nactiveIntelligenceModel: Claude (anthropic)");
}

TEST_F(RunnerTest, StatusJSONIsSortedCompactAndEscapesSlashes) {
    app->on.status.thenReturn(fullStatus());

    OperationResult result = runSync(runner().status(true));

    // Keys are sorted at every level, there is no whitespace, "/" becomes "\/" and "é" stays as
    // raw UTF-8.
    EXPECT_EQ(result.output,
              "{\"activeIntelligenceModel\":{\"displayName\":\"GPT \u00e9\",\"id\":\"a\\/b\",\"provider\":\"openai\"},"
              "\"activeVoiceModel\":{\"id\":\"large-3\",\"name\":\"Large\"},\"apiVersion\":\"v1\","
              "\"features\":[\"sends\",\"url_transcription\"],\"ready\":true,\"status\":\"ok\",\"version\":\"2.0\"}");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(RunnerTest, StatusJSONLeavesAbsentFieldsOut) {
    // Absent features and models are left out entirely rather than written as null.
    app->on.status.thenReturn(makeStatus(std::nullopt, "1.39"));

    EXPECT_EQ(runSync(runner().status(true)).output,
              "{\"apiVersion\":\"v1\",\"ready\":true,\"status\":\"ok\",\"version\":\"1.39\"}");
}

// ---------------------------------------------------------------------------------------------
// jsonString

TEST(JSONString, ListsOfRecords) {
    std::vector<PalavoxAPI::Destination> destinations = {{"d1", "webhook", "Team hook", std::nullopt},
                                                         {"d2", "s3", "Archive", "s3://bucket/x"}};
    EXPECT_EQ(Access::jsonString(destinations),
              "[{\"id\":\"d1\",\"kind\":\"webhook\",\"name\":\"Team hook\"},"
              "{\"detail\":\"s3:\\/\\/bucket\\/x\",\"id\":\"d2\",\"kind\":\"s3\",\"name\":\"Archive\"}]");
    // An empty list gives "[]".
    EXPECT_EQ(Access::jsonString(std::vector<PalavoxAPI::Prompt>{}), "[]");
}

TEST(JSONString, WholeFloatsHaveNoFraction) {
    PalavoxAPI::JobStatus job;
    job.jobId = "j1";
    job.status = "done";
    // A whole value prints without a fraction, as "1" rather than "1.0".
    job.progress = 1.0;
    job.sourceUrl = "https://example.com/a";
    // The segment's absent fourth field is left out, and the integers 0 and 1500 print as plain
    // numbers.
    job.segments = std::vector<PalavoxAPI::JobSegment>{{0, 1500, "Hi", std::nullopt}};
    EXPECT_EQ(Access::jsonString(job),
              "{\"jobId\":\"j1\",\"progress\":1,\"segments\":[{\"end\":1500,\"start\":0,\"text\":\"Hi\"}],"
              "\"sourceUrl\":\"https:\\/\\/example.com\\/a\",\"status\":\"done\"}");

    job.progress = 0.25;
    // The trailing comma in the search pins 0.25 as the whole value, followed by the next key.
    EXPECT_NE(Access::jsonString(job).find("\"progress\":0.25,"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// isRemoteURL

struct URLCase {
    std::string text;
    bool remote;
};

class IsRemoteURLTable : public ::testing::TestWithParam<URLCase> {};

TEST_P(IsRemoteURLTable, WebSchemesOnly) {
    EXPECT_EQ(PalavoxAPI::isRemoteURL(GetParam().text), GetParam().remote) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsRemoteURLTable,
                         ::testing::Values(URLCase{"https://example.com/v.mp4", true},
                                           URLCase{"HTTPS://EXAMPLE.COM", true}, URLCase{"Http://x", true},
                                           URLCase{"http://", true}, URLCase{"https://", true},
                                           URLCase{"http:/", false}, URLCase{"ftp://example.com", false},
                                           URLCase{" https://x", false}, URLCase{"example.com", false},
                                           URLCase{"", false}, URLCase{"/home/ann/http://x", false},
                                           URLCase{"httpx://y", false}, URLCase{"\u0130http://x", false}));

// ---------------------------------------------------------------------------------------------
// Construction and the standard writers

TEST(CommandLineRunner, UsesTheCommandLineDefaults) {
    auto app = std::make_shared<testsupport::FakeAPIClient>();
    // Built with command-line defaults: the given client object itself, a one-second not-ready
    // retry delay and a TTY flag that follows file descriptor 1.
    CommandRunner runner = CommandRunner::forCommandLine(app);

    EXPECT_EQ(&runner.client(), app.get());
    EXPECT_EQ(runner.appNotReadyRetryDelay(), std::chrono::seconds(1));
    EXPECT_EQ(runner.isTTY(), isatty(1) == 1);

    // The process's zone, as TZ says when a date is shown.
    const char* saved = std::getenv("TZ");
    // Copied because a later setenv may invalidate the pointer getenv returned; the old value, or
    // its absence, is put back at the end so other tests see the environment unchanged.
    const std::optional<std::string> savedTZ = saved ? std::optional<std::string>(saved) : std::nullopt;
    // In POSIX TZ syntax this zone is 5:30 ahead of UTC, so 22:30Z becomes 04:00 on the next day;
    // changing TZ after the runner was built still changes the result, so the zone is read when
    // the date is shown.
    setenv("TZ", "IST-5:30", 1);
    EXPECT_EQ(PalavoxAPI::localDateText("2024-05-01T22:30:00Z", runner.timeZone()), "2024-05-02 04:00");
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(PalavoxAPI::localDateText("2024-05-01T22:30:00Z", runner.timeZone()), "2024-05-01 22:30");
    if (savedTZ)
        setenv("TZ", savedTZ->c_str(), 1);
    else
        unsetenv("TZ");
}

// Runs `write` with standard error sent to a temporary file and returns what arrived there.
template <typename Write>
std::string capturedStandardError(Write write) {
    // The temporary file stands in for standard error at descriptor level: the original descriptor
    // is kept in saved and put back before reading, so later output goes to the real stream again.
    std::FILE* file = std::tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    write();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string content;
    // Writing left the position at the end; rewinding lets the loop read back everything written.
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) content += static_cast<char>(c);
    std::fclose(file);
    return content;
}

TEST(StandardWriters, LineWriterAddsOneLineFeed) {
    EXPECT_EQ(capturedStandardError([] { PalavoxAPI::writeStandardErrorLine("Sent r1 to Team \u00e9"); }),
              "Sent r1 to Team \u00e9\n");
    EXPECT_EQ(capturedStandardError([] { PalavoxAPI::writeStandardErrorLine(""); }), "\n");
}

// Runs `write` with standard error on a pseudo-terminal and returns what the terminal got, with
// the line ends it adds ("\r\n" for "\n") undone.
template <typename Write>
std::string standardErrorOnATerminal(Write write) {
    int master = -1;
    int slave = -1;
    // The slave side as descriptor 2 makes isatty true for standard error, so writers that check
    // for a terminal take their terminal path.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    const int saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    write();
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Both descriptors that refer to the slave must be closed before reading; otherwise read would
    // wait for more output instead of failing once the buffer is empty.
    close(slave);
    // With the terminal's last other end closed, reads give what is left, then fail (EIO).
    std::string received;
    char chunk[4096];
    for (ssize_t count; (count = read(master, chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(count));
    }
    close(master);
    std::string text;
    for (std::size_t at = 0; at < received.size(); ++at) {
        // The terminal's output processing turns each "\n" into "\r\n"; dropping the "\r" of every
        // pair undoes that, though it would also drop a "\r" the writer sent before "\n".
        if (received.compare(at, 2, "\r\n") == 0) continue;
        text += received[at];
    }
    return text;
}

class LineWriterMessages : public ::testing::TestWithParam<TextCase> {};

// What the application sent reaches a terminal made visible, and anything else byte for byte.
TEST_P(LineWriterMessages, AreShownOnATerminalAndKeptWholeElsewhere) {
    const auto& c = GetParam();
    // The terminal gets the caret form and a file gets the exact bytes, each with one line feed
    // added.
    EXPECT_EQ(standardErrorOnATerminal([&] { PalavoxAPI::writeStandardErrorLine(c.text); }), c.expected + "\n");
    EXPECT_EQ(capturedStandardError([&] { PalavoxAPI::writeStandardErrorLine(c.text); }), c.text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    StandardWriters, LineWriterMessages,
    ::testing::Values(TextCase{"Plain", "Sent r1 to Team \u00e9", "Sent r1 to Team \u00e9"},
                      TextCase{"ClearScreen", "Transcription failed: \x1b[2Jgone", "Transcription failed: ^[[2Jgone"},
                      TextCase{"ClipboardWrite",
                               "No destination found matching \"x\"; pass an id:\n  d1  Sync \x1b]52;c;aGk=\x07",
                               "No destination found matching \"x\"; pass an id:\n  d1  Sync ^[]52;c;aGk=^G"},
                      TextCase{"LoneC1Byte", "undecodable response: last read: '\"a\x9b'",
                               "undecodable response: last read: '\"aM-^['"},
                      TextCase{"CarriageReturnAndDelete", "safe\rEVIL\x7f", "safe^MEVIL^?"},
                      TextCase{"TabStays", "a\tb", "a\tb"}),
    testsupport::caseName);

TEST(StandardWriters, RawWriterKeepsTheProgressBarsCarriageReturnOnATerminal) {
    // The raw writer skips the conversion, so the leading carriage return reaches the terminal as
    // it is and the bar can redraw its line.
    EXPECT_EQ(standardErrorOnATerminal([] { PalavoxAPI::writeStandardErrorRaw("\r[####----] 50%"); }),
              "\r[####----] 50%");
}

TEST(StandardWriters, RawWriterWritesTheTextUnchanged) {
    // Two raw writes join with nothing between them, since the raw writer adds no line feed of its
    // own.
    EXPECT_EQ(capturedStandardError([] {
                  PalavoxAPI::writeStandardErrorRaw("\r[####----] 50%");
                  PalavoxAPI::writeStandardErrorRaw("\n");
              }),
              "\r[####----] 50%\n");
}

}  // namespace
