// SPDX-License-Identifier: Apache-2.0
// Socket location, the connector's decisions and readiness wait, and the process layer under the
// default launcher and running test.

#include "PalavoxAPIClient/Connector.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include "support/NamedCase.h"
#include "support/ProcessHarness.h"
#include "support/Thrown.h"
#include "support/FakeAPIClient.h"
#include "support/RunSync.h"
#include "support/TempFolder.h"
#include "support/VirtualClock.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::APIClient;
using PalavoxAPI::ClientError;
using PalavoxAPI::Connection;
using PalavoxAPI::Connector;
using PalavoxAPI::Environment;
using PalavoxAPI::SocketPathResult;
using testsupport::makeStatus;
using testsupport::readFile;
using testsupport::operator<<;

// Suffix appended to the home directory to form the default socket path. Tables below size home
// directories from its length, so homeOfLength(101 - containerTail.size()) yields a default path
// of exactly 101 bytes.
const std::string containerTail = "/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock";

// Expected reason when PALAVOX_SOCKET is present and nothing answers. The connector then neither
// launches nor asks whether the app runs. The em dash is compared byte for byte as UTF-8.
const std::string overrideMessage = "socket override set \u2014 not auto-launching";
// Expected reason when the running check says yes but the socket does not answer; no launch
// follows.
const std::string runningMessage =
    "Palavox is running but the CLI socket is unreachable. Possible causes: app older than 1.31, kill-switch "
    "(developer.socketLaneDisabled), or a second app instance owns the socket.";
// Expected reason once the readiness wait after a launch has used up its 15 s without an answer.
const std::string timeoutMessage = "Palavox did not become reachable within 15s of launching";

using testsupport::thrownBy;

// ---------------------------------------------------------------------------------------------
// resolveSocketPath

std::string homeOfLength(std::size_t length) {
    // Builds a path of exactly `length` bytes: one slash, then length - 1 'h' characters. Callers
    // must pass at least 1.
    std::string home = "/";
    home += std::string(length - 1, 'h');
    return home;
}

// Stands in for the home lookup in override rows. It records a non-fatal failure if called, then
// returns a dummy path so resolution can still finish.
std::string unexpectedHomeQuery() {
    ADD_FAILURE() << "the home directory must not be asked when PALAVOX_SOCKET is set";
    return "/nowhere";
}

// One row of the resolution table. A null overrideValue leaves PALAVOX_SOCKET out of the
// environment; any other value, even empty, is put in. When tooLong is set, expectedPath is the
// path the socketPathTooLong error must carry.
struct PathCase {
    std::string name;
    std::optional<std::string> overrideValue;
    std::string home;
    std::string expectedPath;
    bool tooLong;
};

// Parameterised over pathCases(); each instance gets a fresh environment.
class ResolveSocketPathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveSocketPathTable, ResolvesOrRefuses) {
    const PathCase& c = GetParam();
    // HOME here differs from every row's home, so a passing default row shows the path came from
    // the home callback rather than from the environment.
    Environment environment{{"HOME", "/from/the/environment"}, {"PATH", "/usr/bin"}};
    if (c.overrideValue) environment["PALAVOX_SOCKET"] = *c.overrideValue;
    // Override rows get a callback that fails the test if asked. Default rows get one returning
    // the row's home by reference; this is fine because GetParam outlives the call.
    std::function<std::string()> home = c.overrideValue ? std::function<std::string()>(&unexpectedHomeQuery)
                                                        : std::function<std::string()>([&] { return c.home; });

    SocketPathResult result = PalavoxAPI::resolveSocketPath(environment, home);

    // A refused path must be reported with the whole path, not cut at the limit.
    if (c.tooLong) {
        ASSERT_TRUE(std::holds_alternative<ClientError>(result));
        EXPECT_EQ(std::get<ClientError>(result), ClientError::socketPathTooLong(c.expectedPath));
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), c.expectedPath);
    }
}

std::vector<PathCase> pathCases() {
    // Each é is two bytes, so the override is measured in bytes, not characters.
    const std::string accent = "\u00e9";  // two UTF-8 bytes
    std::string multibyte101 = "/";
    // A slash plus 50 two-byte characters is 101 bytes. One more 'x' gives 102 bytes in only 52
    // characters, which must be refused.
    for (int i = 0; i < 50; ++i) multibyte101 += accent;  // 51 characters, 101 bytes
    // home101 + containerTail is exactly 101 bytes and home102 + containerTail is 102. This places
    // the accepted limit at 101 bytes for default paths as well as overrides.
    const std::string home101 = homeOfLength(101 - containerTail.size());
    const std::string home102 = homeOfLength(102 - containerTail.size());
    // Overrides are taken verbatim: no normalising of relative parts, and an empty value is still
    // a path. A trailing slash on home is dropped, and a home of "/" yields containerTail alone
    // because it already starts with a slash.
    return {
        {"OverrideTakenVerbatim", "/tmp/p.sock", "", "/tmp/p.sock", false},
        {"EmptyOverrideIsAPath", "", "", "", false},
        {"RelativeOverrideUnchanged", "rel/../x.sock", "", "rel/../x.sock", false},
        {"Override101Bytes", std::string(101, 'a'), "", std::string(101, 'a'), false},
        {"Override102Bytes", std::string(102, 'a'), "", std::string(102, 'a'), true},
        {"MultibyteOverride101Bytes", multibyte101, "", multibyte101, false},
        {"MultibyteOverride102BytesIn52Characters", multibyte101 + "x", "", multibyte101 + "x", true},
        {"DefaultUnderHome", std::nullopt, "/home/ann", "/home/ann" + containerTail, false},
        {"HomeTrailingSlashDropped", std::nullopt, "/home/ann/", "/home/ann" + containerTail, false},
        {"RootHome", std::nullopt, "/", containerTail, false},
        {"DefaultExactly101Bytes", std::nullopt, home101, home101 + containerTail, false},
        {"LongHomePushesDefaultPast101", std::nullopt, home102, home102 + containerTail, true},
    };
}

// testsupport::caseName turns each row's name into the instance name; the other suites below use
// it the same way.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveSocketPathTable, ::testing::ValuesIn(pathCases()), testsupport::caseName);

// Runs against the real user. The home directory must be non-empty, must not end in a slash, and
// the default path must be that home plus containerTail.
TEST(SocketLocation, DefaultPathIsUnderTheUsersHomeDirectory) {
    std::string home = PalavoxAPI::currentUserHomeDirectory();
    ASSERT_FALSE(home.empty());
    EXPECT_NE(home.back(), '/');
    EXPECT_EQ(PalavoxAPI::defaultSocketPath(), home + containerTail);
}

// With only an environment passed, HOME in it is ignored and the real home is used. A long real
// home may exceed maxSocketPathLength, so both outcomes are accepted as long as they match
// defaultSocketPath().
TEST(SocketLocation, DefaultResolutionIgnoresHomeOfThePassedEnvironment) {
    SocketPathResult result = PalavoxAPI::resolveSocketPath(Environment{{"HOME", "/elsewhere"}});
    std::string expected = PalavoxAPI::defaultSocketPath();
    if (expected.size() > PalavoxAPI::maxSocketPathLength) {
        EXPECT_EQ(std::get<ClientError>(result), ClientError::socketPathTooLong(expected));
    } else {
        EXPECT_EQ(std::get<std::string>(result), expected);
    }
}

TEST(SocketLocation, ProcessEnvironmentHoldsTheProcessVariables) {
    // The value holds an '=', so the test shows each variable is split at its first '=' only and
    // the rest stays in the value.
    ASSERT_EQ(setenv("PALAVOX_CONNECTOR_TEST", "a=b", 1), 0);
    Environment environment = PalavoxAPI::processEnvironment();
    // Unset before the assertions so a failing assertion does not leave the variable in the
    // process for later tests.
    unsetenv("PALAVOX_CONNECTOR_TEST");
    ASSERT_TRUE(environment.contains("PALAVOX_CONNECTOR_TEST"));
    EXPECT_EQ(environment.at("PALAVOX_CONNECTOR_TEST"), "a=b");
}

// One failure and what the command line and the MCP server show for it.
struct FailureCase {
    std::string name;
    // May be null, or may hold a value that is not an exception at all.
    std::exception_ptr error;
    // The message and exit code the failure must map to.
    PalavoxAPI::CLIOutcome expected;
};

class FailureOutcomeTable : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureOutcomeTable, MapsTheFailureToItsMessageAndExitCode) {
    // failureOutcome takes the exception_ptr itself, so the null and int rows exercise its
    // fallbacks as well.
    EXPECT_EQ(PalavoxAPI::failureOutcome(GetParam().error), GetParam().expected);
}

std::vector<FailureCase> failureCases() {
    // Wraps any value, including the int in NotAnException, into an exception_ptr as if it had
    // been thrown.
    const auto thrown = [](auto error) { return std::make_exception_ptr(std::move(error)); };
    // Exit codes in this table: 2 for connection-side failures, 1 for API errors and plain
    // exceptions, and 75 for retryLater, whose message also gains ". Try again later.". A null
    // pointer or a non-exception gives "Unknown error" with 1.
    return {
        {"ConnectionFailed", thrown(ClientError::connectionFailed("disconnected")), {"disconnected", 2}},
        {"ApiError", thrown(ClientError::api(404, "Not found")), {"API error (404): Not found", 1}},
        {"SocketPathTooLong", thrown(ClientError::socketPathTooLong("/p")), {"Socket path too long: /p", 2}},
        {"DownloaderUnavailable", thrown(ClientError::downloaderUnavailable("no plug-in")), {"no plug-in", 2}},
        {"UnsupportedByApp", thrown(ClientError::unsupportedByApp("update")), {"update", 2}},
        {"RetryLater", thrown(ClientError::retryLater("Busy")), {"Busy. Try again later.", 75}},
        {"AppNotReady", thrown(ClientError::appNotReady()), {"Palavox is still starting. Try again in a moment.", 2}},
        {"UntrustedServer", thrown(ClientError::untrustedServer("not yours")), {"not yours", 2}},
        {"TextError", thrown(PalavoxAPI::FileReadError("Not a regular file")), {"Not a regular file", 1}},
        {"StandardException", thrown(std::runtime_error("bad")), {"bad", 1}},
        {"NotAnException", thrown(42), {"Unknown error", 1}},
        {"NoException", nullptr, {"Unknown error", 1}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureOutcomeTable, ::testing::ValuesIn(failureCases()), testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Connector

// A connector whose every seam is scripted: the fake client answers the status reads, the
// virtual clock the waits.
class ConnectorTest : public ::testing::Test {
  protected:
    using VirtualClock = testsupport::VirtualClock;

    // Scripted status replies; every read the connector makes goes through app.status().
    testsupport::FakeAPIClient app;
    // Virtual clock: sleeps are recorded and advance it at once, so 15 s waits cost no real time.
    testsupport::VirtualClock clock;
    // The environment handed to the connector; the resolver lambda checks it arrives unchanged.
    Environment environment{{"HOME", "/home/ann"}};
    // What the resolver lambda returns. Tests set an error here to stop connect before any read.
    SocketPathResult resolved = std::string("/tmp/palavox-test.sock");
    // Answer of the running check; read at call time, so a test may change it after construction.
    bool running = false;

    // Bundle IDs passed to the launcher, one entry per launch.
    std::vector<std::string> launches;
    // What the launcher returns: how the wait learns that the started program has ended.
    Connector::EndWatch endWatch;
    // When set, the launcher throws it instead of returning endWatch.
    std::optional<ClientError> launchFailure;
    // Number of running checks; expected to be 0 whenever an override is present or the first read
    // succeeds.
    int runningChecks = 0;
    std::vector<std::string> runningAsked;
    // Number of resolver calls; shows each connect resolves anew.
    int resolves = 0;
    // Virtual time, socket path and client timeout of each status read, in call order.
    std::vector<VirtualClock::time_point> readTimes;
    std::vector<std::string> readPaths;
    std::vector<double> readTimeouts;

    // The three callbacks are resolver, launcher and running check, in constructor order. All
    // capture `this`, so they read the fixture's fields when called, not when built. The status
    // reader is replaced so each read is recorded before the fake answers.
    Connector connector() {
        return Connector(
                   environment,
                   [this](const Environment& seen) {
                       ++resolves;
                       EXPECT_EQ(seen, environment);
                       return resolved;
                   },
                   [this](const std::string& bundleID) {
                       launches.push_back(bundleID);
                       if (launchFailure) throw *launchFailure;
                       return endWatch;
                   },
                   [this](const std::string& socketPath) {
                       ++runningChecks;
                       runningAsked.push_back(socketPath);
                       return running;
                   })
            .withStatusReader([this](APIClient& client) {
                readTimes.push_back(clock.now);
                readPaths.push_back(client.http().socketPath);
                readTimeouts.push_back(client.http().timeout);
                return app.status();
            })
            .withTimekeeper(clock.timekeeper());
    }

    // Drives the connect coroutine to completion on the calling thread.
    Connection connect() { return testsupport::runSync(connector().connect()); }

    // Expects connect to throw a ClientError and hands that error back for comparison.
    ClientError connectError() {
        return thrownBy<ClientError>([&] { connect(); });
    }

    // The error a status read raises when nothing listens. Only this kind on the first read leads
    // on to the running check and a launch.
    static ClientError unreachable() { return ClientError::connectionFailed("connect: No such file or directory"); }

    // Read times are measured from the virtual clock's start. The first read in the tests below
    // happens at hours(1), so that point counts as zero.
    std::chrono::nanoseconds sinceStart(VirtualClock::time_point t) const {
        return t - VirtualClock::time_point(std::chrono::hours(1));
    }
};

// A first read that succeeds is used directly. There is one read with a 10 s timeout, no launch,
// no running check and no sleep.
TEST_F(ConnectorTest, ReachableApplicationIsUsedAsItIs) {
    app.on.status.thenReturn(makeStatus({{"sends"}}, "1.40"));

    Connection connection = connect();

    EXPECT_EQ(connection.status.version, "1.40");
    EXPECT_EQ(connection.client.http().socketPath, "/tmp/palavox-test.sock");
    EXPECT_EQ(connection.client.http().timeout, 10.0);
    EXPECT_EQ(readPaths, std::vector<std::string>{"/tmp/palavox-test.sock"});
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(runningChecks, 0);
    EXPECT_TRUE(clock.sleeps.empty());
}

// The resolver's error escapes as is, before any status read or launch.
TEST_F(ConnectorTest, PathFailureIsThrownBeforeAnyRequest) {
    resolved = ClientError::socketPathTooLong("/very/long");

    EXPECT_EQ(connectError(), ClientError::socketPathTooLong("/very/long"));
    EXPECT_EQ(app.on.status.callCount(), 0u);
    EXPECT_TRUE(launches.empty());
}

// An application that cannot be reached and is not launched, and the message that says why.
struct NoLaunchCase {
    // Instance name for caseName.
    std::string name;
    std::optional<std::string> socketOverride;  // PALAVOX_SOCKET, which is then the path resolved
    // Answer of the running check for this row.
    bool running;
    // Reason the connectionFailed error must carry.
    std::string message;
    // Expected number of running checks: 0 when an override is present, since it is decided before
    // asking.
    int runningChecks;
};

class NoLaunchTest : public ConnectorTest, public ::testing::WithParamInterface<NoLaunchCase> {};

TEST_P(NoLaunchTest, FailsWithTheReason) {
    const NoLaunchCase& c = GetParam();
    // The override goes both into the environment, where the connector looks for it, and into the
    // resolved path, where it is connected to.
    if (c.socketOverride) {
        environment["PALAVOX_SOCKET"] = *c.socketOverride;
        resolved = *c.socketOverride;
    }
    running = c.running;
    // Every read fails as unreachable, so only the no-launch decision can end connect.
    app.on.status.alwaysThrow(unreachable());

    EXPECT_EQ(connectError(), ClientError::connectionFailed(c.message));
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(runningChecks, c.runningChecks);
    // Running is asked of the socket being connected to.
    EXPECT_EQ(runningAsked,
              std::vector<std::string>(static_cast<std::size_t>(c.runningChecks), "/tmp/palavox-test.sock"));
    // A single read, so no readiness wait was started.
    EXPECT_EQ(app.on.status.callCount(), 1u);
}

// Even an empty PALAVOX_SOCKET counts as set and skips the running check. Without an override, a
// running app costs one check and still no launch.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoLaunchTest,
    ::testing::Values(NoLaunchCase{"OverrideSet", "/tmp/palavox-test.sock", false, overrideMessage, 0},
                      NoLaunchCase{"EmptyOverrideCountsAsSet", "", false, overrideMessage, 0},
                      NoLaunchCase{"RunningButUnreachable", std::nullopt, true, runningMessage, 1}),
    testsupport::caseName);

// Three unreachable answers, then a reply. The initial read at 0 fails, which triggers one launch;
// probes follow at 500, 1000 and 1500 ms, and the last one succeeds.
TEST_F(ConnectorTest, NotRunningLaunchesOnceThenProbesEveryHalfSecond) {
    app.on.status.thenThrow(unreachable(), 3).thenReturn(makeStatus({}, "probe-reply"));

    Connection connection = connect();

    EXPECT_EQ(launches, std::vector<std::string>{"ltd.orvane.Lumenquill"});
    EXPECT_EQ(connection.status.version, "probe-reply");
    ASSERT_EQ(readTimes.size(), 4u);
    EXPECT_EQ(sinceStart(readTimes[0]), 0ms);
    EXPECT_EQ(sinceStart(readTimes[1]), 500ms);
    EXPECT_EQ(sinceStart(readTimes[2]), 1000ms);
    EXPECT_EQ(sinceStart(readTimes[3]), 1500ms);
    // The wait sleeps only between probes, 500 ms each time, never after the answering probe.
    EXPECT_EQ(clock.sleeps, std::vector<VirtualClock::duration>(3, 500ms));
    // Every probe goes to the same socket.
    EXPECT_EQ(readPaths, std::vector<std::string>(4, "/tmp/palavox-test.sock"));
    EXPECT_EQ(connection.client.http().socketPath, "/tmp/palavox-test.sock");
}

TEST_F(ConnectorTest, NeverAnsweringGivesUpAfterFifteenSeconds) {
    app.on.status.alwaysThrow(unreachable());

    EXPECT_EQ(connectError(), ClientError::connectionFailed(timeoutMessage));
    EXPECT_EQ(launches.size(), 1u);
    // One read before the launch, then probes at 0.5 s steps up to and including 15 s: 30 probes,
    // 31 reads in all.
    EXPECT_EQ(app.on.status.callCount(), 1u + 30u);
    EXPECT_EQ(clock.slept(), 15s);
    // The last probe lands exactly on the deadline, so the deadline itself is still inside the
    // wait.
    EXPECT_EQ(sinceStart(readTimes.back()), 15s);
}

TEST_F(ConnectorTest, ProbeAtTheDeadlineStillCounts) {
    // Thirty failures cover the initial read and the probes up to 14.5 s. The 31st read, at
    // exactly 15 s, succeeds and is accepted.
    app.on.status.thenThrow(unreachable(), 30).thenReturn(makeStatus({}, "last-moment"));

    EXPECT_EQ(connect().status.version, "last-moment");
    EXPECT_EQ(sinceStart(readTimes.back()), 15s);
}

TEST_F(ConnectorTest, NoProbeStartsAfterTheDeadline) {
    // Each probe takes one second, so a round of sleep and probe lasts 1.5 s.
    app.on.status.thenThrow(unreachable()).alwaysDo([this]() -> PalavoxAPI::Status {
        clock.advance(1s);
        throw unreachable();
    });

    EXPECT_EQ(connectError(), ClientError::connectionFailed(timeoutMessage));
    // Probe k starts at 0.5 + 1.5(k - 1) s. Probe 10 starts at 14.0 and ends at 15.0; the next
    // would start at 15.5, past the deadline, so it never begins. That gives 1 initial read plus
    // 10 probes.
    EXPECT_EQ(app.on.status.callCount(), 1u + 10u);
}

TEST_F(ConnectorTest, AProgramThatCannotBeStartedIsReportedWithoutWaiting) {
    app.on.status.alwaysThrow(unreachable());
    // The launcher fails synchronously, as spawnDetached does when exec fails.
    launchFailure =
        ClientError::connectionFailed("Cannot start \"/opt/bin/palavox-standin\": No such file or directory");

    // The launcher's error is passed on as is, with no probe and no sleep after it.
    EXPECT_EQ(connectError(), *launchFailure);
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(app.on.status.callCount(), 1u);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(ConnectorTest, AStartedProgramThatEndsIsReportedAtTheNextProbe) {
    app.on.status.alwaysThrow(unreachable());
    // The end watch reports nothing for two looks and an ended program on the third.
    int looks = 0;
    endWatch = [&looks]() -> std::optional<std::string> {
        if (++looks < 3) return std::nullopt;
        return "\"/opt/bin/palavox-standin\" exited before it became reachable: it said why";
    };

    // The watch's text becomes a connectionFailed reason without change.
    EXPECT_EQ(connectError(), ClientError::connectionFailed(
                                  "\"/opt/bin/palavox-standin\" exited before it became reachable: it said why"));
    EXPECT_EQ(looks, 3);
    // The watch is asked after each failed probe: looks at 0.5 and 1.0 s find nothing, and the
    // look at 1.5 s ends the wait. That gives 3 probes plus the initial read, and 1.5 s slept.
    EXPECT_EQ(app.on.status.callCount(), 1u + 3u);
    EXPECT_EQ(clock.slept(), 1500ms);
}

// Two commands each start one; the second to start ends at once, the first serves.
TEST_F(ConnectorTest, AnEndedProgramCountsForNothingWhileTheSocketAnswers) {
    app.on.status.thenThrow(unreachable()).thenReturn(makeStatus({}, "another-instance"));
    // The watch claims the program ended, yet the first probe answers. The answer wins because the
    // watch only matters after a probe fails.
    endWatch = []() -> std::optional<std::string> { return "ended"; };

    EXPECT_EQ(connect().status.version, "another-instance");
}

TEST_F(ConnectorTest, NotReadyAnswerEndsTheWaitAtOnce) {
    // appNotReady during the wait is returned at once, after a single 500 ms sleep and one probe.
    app.on.status.thenThrow(unreachable()).thenThrow(ClientError::appNotReady());

    EXPECT_EQ(connectError(), ClientError::appNotReady());
    EXPECT_EQ(app.on.status.callCount(), 2u);
    EXPECT_EQ(clock.slept(), 500ms);
}

TEST_F(ConnectorTest, ErrorReplyDuringTheWaitIsPassedOnUnchanged) {
    // Any error other than unreachable during the wait is rethrown unchanged and ends the probing.
    app.on.status.thenThrow(unreachable(), 2).thenThrow(ClientError::api(500, "boom"));

    EXPECT_EQ(connectError(), ClientError::api(500, "boom"));
    EXPECT_EQ(app.on.status.callCount(), 3u);
}

TEST_F(ConnectorTest, WrongVersionDuringTheWaitEndsIt) {
    // The third makeStatus argument is the Developer API version; a reply with the wrong one ends
    // the wait as an API error with status 0.
    app.on.status.thenThrow(unreachable()).thenReturn(makeStatus({}, "1.39", "v0"));

    EXPECT_EQ(connectError(), ClientError::api(0, "unsupported Developer API version \"v0\" (expected v1)"));
    EXPECT_EQ(app.on.status.callCount(), 2u);
}

TEST_F(ConnectorTest, WrongVersionIsRefusedWithoutLaunching) {
    // A wrong version on the very first read is refused before the running check or any launch.
    app.on.status.thenReturn(makeStatus({}, "1.50", "v2"));

    ClientError error = connectError();

    EXPECT_EQ(error, ClientError::api(0, "unsupported Developer API version \"v2\" (expected v1)"));
    // cliOutcome prefixes the status as "API error (0): ", matching the ApiError row of the
    // failure table.
    EXPECT_EQ(error.cliOutcome().message, "API error (0): unsupported Developer API version \"v2\" (expected v1)");
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(runningChecks, 0);
}

TEST_F(ConnectorTest, VersionComparisonIsCaseSensitive) {
    // "V1" is refused: only the exact string "v1" passes.
    app.on.status.thenReturn(makeStatus({}, "1.39", "V1"));

    EXPECT_EQ(connectError(), ClientError::api(0, "unsupported Developer API version \"V1\" (expected v1)"));
}

TEST_F(ConnectorTest, FirstAnswerOtherThanUnreachableIsNotRetried) {
    // Each first answer here is an error other than unreachable. It must be rethrown after exactly
    // one read, with no launch and no sleep.
    for (ClientError first : {ClientError::appNotReady(), ClientError::api(404, "Not found"),
                              ClientError::api(200, "undecodable response: x"), ClientError::retryLater("busy"),
                              ClientError::untrustedServer("served by another user")}) {
        SCOPED_TRACE(first.what());
        // A fresh fake per error, so each iteration's call count starts at zero.
        testsupport::FakeAPIClient fresh;
        fresh.on.status.thenThrow(first);
        // Built inline so the status reader uses `fresh` while launches and the clock stay shared
        // across iterations; the final checks cover all of them.
        Connector c = Connector(
                          environment, [](const Environment&) { return SocketPathResult(std::string("/s")); },
                          [this](const std::string& id) {
                              launches.push_back(id);
                              return Connector::EndWatch();
                          },
                          [](const std::string&) { return false; })
                          .withStatusReader([&](APIClient&) { return fresh.status(); })
                          .withTimekeeper(clock.timekeeper());

        EXPECT_EQ(thrownBy<ClientError>([&] { testsupport::runSync(c.connect()); }), first);
        EXPECT_EQ(fresh.on.status.callCount(), 1u);
    }
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(ConnectorTest, ErrorOfAnotherTypePassesUnchanged) {
    // A std::runtime_error from the reader is not a ClientError and passes through untouched.
    app.on.status.thenThrow(std::runtime_error("not a client error"));

    auto error = thrownBy<std::runtime_error>([&] { connect(); });
    EXPECT_STREQ(error.what(), "not a client error");
    EXPECT_TRUE(launches.empty());
}

TEST_F(ConnectorTest, CancelledWaitPassesItsOwnError) {
    app.on.status.alwaysThrow(unreachable());
    // The timekeeper keeps the real time source but replaces the sleep.
    Connector c = connector().withTimekeeper(
        PalavoxAPI::Timekeeper{[this] { return clock.now; },
                               [](PalavoxAPI::ContinuousClock::time_point) -> asio::awaitable<void> {
                                   throw asio::system_error(asio::error::operation_aborted);
                                   // The co_return makes the lambda a coroutine, so the throw
                                   // happens when the connector awaits the sleep, not when the
                                   // sleep is created.
                                   co_return;
                               }});

    auto error = thrownBy<asio::system_error>([&] { testsupport::runSync(c.connect()); });
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
    // The cancellation arrives during the first sleep after the launch and propagates as
    // asio::system_error, unchanged.
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(ConnectorTest, EachConnectStartsAfresh) {
    app.on.status.alwaysThrow(unreachable());
    // One connector used twice, to show connect keeps no state between calls.
    Connector c = connector();

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(thrownBy<ClientError>([&] { testsupport::runSync(c.connect()); }),
                  ClientError::connectionFailed(timeoutMessage));
    }
    // Each attempt resolves the path and launches again, rather than reusing the first attempt's
    // result.
    EXPECT_EQ(resolves, 2);
    EXPECT_EQ(launches.size(), 2u);
}

TEST_F(ConnectorTest, ConnectorNeedNotOutliveTheOperation) {
    app.on.status.thenReturn(makeStatus());
    // The temporary connector is destroyed at the end of this statement, before the coroutine
    // runs.
    auto operation = connector().connect();  // the connector is gone before the operation runs

    // makeStatus with no arguments reports API version "v1", so this connect succeeds.
    EXPECT_EQ(testsupport::runSync(std::move(operation)).status.apiVersion, "v1");
}

// A socket path where nothing listens.
std::string missingSocketPath() { return "/tmp/palavox-connector-missing-" + std::to_string(getpid()) + ".sock"; }

// With the default status reader, connecting where nothing listens fails with `message` and
// launches nothing.
void expectMissingSocketReported(Environment environment, Connector::ResolvePath resolvePath, bool appRunning,
                                 const std::string& message) {
    // Counts launches; the default status reader and timekeeper are used because neither is
    // replaced.
    int launched = 0;
    // Uses the real status reader, so an actual connect to a missing socket file yields the
    // unreachable error.
    Connector c(
        std::move(environment), std::move(resolvePath),
        [&](const std::string&) {
            ++launched;
            return Connector::EndWatch();
        },
        [appRunning](const std::string&) { return appRunning; });

    // The error must come from the decision made after that real failure, not from the failure
    // itself.
    EXPECT_EQ(thrownBy<ClientError>([&] { testsupport::runSync(c.connect()); }),
              ClientError::connectionFailed(message));
    EXPECT_EQ(launched, 0);
}

// Here the default resolver reads PALAVOX_SOCKET from the given environment, so the override rule
// holds with it too.
TEST(ConnectorDefaults, MissingSocketWithOverrideReportsTheOverride) {
    // The default resolver too.
    expectMissingSocketReported(Environment{{"PALAVOX_SOCKET", missingSocketPath()}}, &Connector::defaultResolvePath,
                                false, overrideMessage);
}

// No override, and the running check answers yes, so the running-but-unreachable reason is
// reported.
TEST(ConnectorDefaults, MissingSocketWhileRunningReportsTheRunningApp) {
    expectMissingSocketReported(
        Environment{}, [missing = missingSocketPath()](const Environment&) { return SocketPathResult(missing); }, true,
        runningMessage);
}

// ---------------------------------------------------------------------------------------------
// Process layer

std::string ownProcessName() {
    // /proc/self/comm ends with a newline, which is stripped.
    std::string name = readFile("/proc/self/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Matching is on the whole name: dropping its last character must no longer find this process.
TEST(ProcessLayer, FindsProcessesByExactName) {
    std::string name = ownProcessName();
    ASSERT_FALSE(name.empty());

    EXPECT_THAT(testsupport::processesNamed(name), ::testing::Contains(getpid()));
    EXPECT_THAT(testsupport::processesNamed(name.substr(0, name.size() - 1)),
                ::testing::Not(::testing::Contains(getpid())));
    EXPECT_TRUE(testsupport::processesNamed("pvx-no-such-proc").empty());
    // Only processes of the given user count.
    EXPECT_THAT(testsupport::processesNamed(name, geteuid()), ::testing::Contains(getpid()));
    EXPECT_THAT(testsupport::processesNamed(name, geteuid() + 1), ::testing::Not(::testing::Contains(getpid())));
}

// The default running test: an instance holds the socket's lock file exclusively for its whole
// life; a process that only tests it holds a shared lock for a moment.
struct RunningCase {
    // Instance name for caseName.
    std::string name;
    // Whether the test creates the lock file next to the socket before asking.
    bool lockFileThere;
    int heldAs;  // flock(2) operation of another open of the lock file; 0: none
    // Expected answer of checkRunning.
    bool running;
};

class DefaultRunningTest : public ::testing::TestWithParam<RunningCase> {};

// The lock file is the socket path plus ".lock". The socket itself is never created.
TEST_P(DefaultRunningTest, AsksTheSocketsLockFile) {
    const RunningCase& c = GetParam();
    testsupport::TempFolder folder;
    const std::string socket = (folder / "api.sock").string();
    const std::string lockFile = socket + ".lock";
    int holder = -1;
    if (c.lockFileThere) {
        // flock locks belong to this open file description. checkRunning's own open therefore sees
        // them as held by someone else.
        holder = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        if (c.heldAs != 0) {
            ASSERT_EQ(flock(holder, c.heldAs), 0);
        }
    }

    // An exclusive holder means running. A shared holder, as another tester would briefly be, does
    // not; nor does an unlocked or absent file.
    EXPECT_EQ(Connector::checkRunning(socket), c.running);
    // Another socket's lock says nothing about this one.
    EXPECT_FALSE(Connector::checkRunning((folder / "other.sock").string()));
    // checkRunning must leave no lock file behind when none existed.
    EXPECT_EQ(std::filesystem::exists(lockFile), c.lockFileThere) << "the test creates no lock file";
    // Closing the holder releases any flock taken on it.
    if (holder >= 0) close(holder);
}

INSTANTIATE_TEST_SUITE_P(LockStates, DefaultRunningTest,
                         ::testing::Values(RunningCase{"NoLockFile", false, 0, false},
                                           RunningCase{"LockFileNobodyHolds", true, 0, false},
                                           RunningCase{"HeldExclusively", true, LOCK_EX, true},
                                           RunningCase{"HeldSharedByAnotherTest", true, LOCK_SH, false}),
                         testsupport::caseName);

// Compared with the canonical parent of /proc/self/exe.
TEST(ProcessLayer, ExecutableDirectoryHoldsTheRunningProgram) {
    std::string directory = PalavoxAPI::process::executableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path().string(), directory);
}

struct StandInFolderCase {
    std::string name;
    // Folder of the running program, as executableDirectory would return it.
    std::string programFolder;
    std::string relative;
    std::string expected;
};

class StandInFolderTable : public ::testing::TestWithParam<StandInFolderCase> {};

// The join is plain text: "../" stays unresolved, the root gives "/../libexec" without a doubled
// slash, and an empty program folder yields empty.
TEST_P(StandInFolderTable, FollowsTheInstalledLayout) {
    const StandInFolderCase& c = GetParam();
    EXPECT_EQ(PalavoxAPI::process::standInFolder(c.programFolder, c.relative), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInFolderTable,
    ::testing::Values(StandInFolderCase{"BesideTheProgram", "/usr/bin", "", "/usr/bin"},
                      StandInFolderCase{"InLibexec", "/usr/bin", "../libexec/palavox", "/usr/bin/../libexec/palavox"},
                      StandInFolderCase{"BelowTheProgram", "/opt/pvx", "helpers", "/opt/pvx/helpers"},
                      StandInFolderCase{"ProgramInTheRoot", "/", "../libexec", "/../libexec"},
                      StandInFolderCase{"UnknownProgramFolder", "", "../libexec", ""}),
    testsupport::caseName);

// What the watch of a started program says once it has ended, looked at until then (at most a
// minute, so a program that never ends fails the test rather than hanging it).
std::string endedText(PalavoxAPI::process::DetachedProcess& started) {
    // 6000 looks 10 ms apart bound the wait at about a minute.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (std::optional<std::string> text = started.ended()) return *text;
        std::this_thread::sleep_for(10ms);
    }
    return "(still running)";
}

// Field `index` (1-based, after the name) of /proc/<pid>/stat.
long statField(pid_t pid, int index) {
    // The command name sits in parentheses and may contain spaces, so parsing starts after the
    // last ')'; + 2 skips ") ".
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Reads `index` whitespace-separated fields and keeps the last. Field 1 is the state, so 2 is
    // the parent, 4 the session and 5 the terminal.
    for (int i = 0; i < index; ++i) rest >> field;
    return std::stol(field);
}

TEST(ProcessLayer, SpawnDetachedStartsAnIsolatedProcess) {
    // A copy of sleep under a name nobody else uses, so the process can be found by name.
    std::string name = "pvxt" + std::to_string(getpid() % 10000000);
    auto directory = std::filesystem::temp_directory_path() / ("palavox-spawn-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    auto program = directory / name;
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);

    // An inheritable descriptor and an ignored signal, which the new process must not get.
    int leaked = open("/dev/zero", O_RDONLY);
    // Opened without O_CLOEXEC, so it would pass through exec unless the spawn closes it.
    ASSERT_GE(leaked, 0);
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Ignored dispositions survive exec, so a child that ends up ignoring nothing shows the spawn
    // resets signals.
    sigaction(SIGPIPE, &ignore, &previous);

    PalavoxAPI::process::DetachedProcess started = PalavoxAPI::process::spawnDetached(program.string(), {"30"});

    // The disposition and descriptor are restored as soon as the spawn returns, so the rest of the
    // test binary is unaffected.
    sigaction(SIGPIPE, &previous, nullptr);
    close(leaked);

    // A minute only guards against a program that never shows; a loaded machine may be slow to exec.
    std::vector<pid_t> found;
    // Polls every 10 ms until the copy of sleep appears, or a minute passes.
    for (const auto patience = std::chrono::steady_clock::now() + 1min;
         found.empty() && std::chrono::steady_clock::now() < patience;) {
        found = testsupport::processesNamed(name);
        if (found.empty()) std::this_thread::sleep_for(10ms);
    }
    // Exactly one process carries the unique name.
    ASSERT_EQ(found.size(), 1u);
    pid_t pid = found.front();

    // A parent other than this process, a session other than ours and tty_nr 0 show the program
    // was detached from this test and has no terminal.
    EXPECT_NE(statField(pid, 2), getpid()) << "not our child";             // ppid
    EXPECT_NE(statField(pid, 4), getsid(0)) << "in a session of its own";  // session
    EXPECT_EQ(statField(pid, 5), 0) << "no controlling terminal";          // tty_nr

    // The program opens files of its own while it starts (locale data): look until it settles,
    // so that only what it inherited stays.
    std::map<std::string, std::string> targets;  // by descriptor
    // Re-reads the descriptor table until exactly three are open, so descriptors the program opens
    // briefly while starting are not counted.
    for (const auto patience = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < patience;) {
        targets.clear();
        if (DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
            while (dirent* entry = readdir(fds)) {
                std::string fd = entry->d_name;
                if (fd == "." || fd == "..") continue;
                // A descriptor may close between readdir and read_symlink; the error is ignored
                // and its target stays empty, which no expected pair matches.
                std::error_code ignored;
                targets[fd] =
                    std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ignored).string();
            }
            closedir(fds);
        }
        // Three descriptors is the settled state; otherwise another 10 ms pass.
        if (targets.size() == 3) break;
        std::this_thread::sleep_for(10ms);
    }
    // Standard error is the pipe the starter watches; nothing else is inherited.
    EXPECT_THAT(targets, ::testing::ElementsAre(::testing::Pair("0", "/dev/null"), ::testing::Pair("1", "/dev/null"),
                                                ::testing::Pair("2", ::testing::StartsWith("pipe:"))));

    // A SigIgn mask of all zeros means the program ignores no signal, so the SIGPIPE ignored at
    // spawn time did not carry over.
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    EXPECT_NE(status.find("SigIgn:\t0000000000000000"), std::string::npos) << status;

    // ended() reports nothing while the program is alive.
    EXPECT_EQ(started.ended(), std::nullopt) << "still running";
    kill(pid, SIGKILL);
    // Killed without writing to standard error, the program is reported with no reason after the
    // fixed text.
    EXPECT_EQ(endedText(started), "\"" + program.string() + "\" exited before it became reachable");
    std::filesystem::remove_all(directory);
}

// A program that cannot be started is reported at once, with exec's reason.
struct StartFailureCase {
    // Instance name for caseName.
    std::string name;
    // Makes the program in the row's temporary folder and returns its path.
    std::function<std::string(const testsupport::TempFolder&)> program;  // made in the folder
    // strerror text the error message must end with.
    std::string reason;
};

class StartFailureTable : public ::testing::TestWithParam<StartFailureCase> {};

// spawnDetached must throw at once when exec fails, instead of returning a process whose end is
// noticed later.
TEST_P(StartFailureTable, IsReportedAtOnceWithTheSystemsReason) {
    testsupport::TempFolder folder;
    const std::string program = GetParam().program(folder);

    // Message form: Cannot start "<path>": <reason>.
    EXPECT_EQ(thrownBy<ClientError>([&] { PalavoxAPI::process::spawnDetached(program, {}); }),
              ClientError::connectionFailed("Cannot start \"" + program + "\": " + GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartFailureTable,
    ::testing::Values(
        StartFailureCase{"Missing", [](const auto& folder) { return (folder / "palavox-standin").string(); },
                         "No such file or directory"},
        StartFailureCase{"InAMissingFolder",
                         [](const auto& folder) { return (folder / "gone" / "palavox-standin").string(); },
                         "No such file or directory"},
        StartFailureCase{"NotExecutable",
                         [](const auto& folder) {
                             // A script with mode 0644 exists but may not be executed, so exec
                             // gives "Permission denied".
                             folder.write("palavox-standin", "#!/bin/sh\nexit 0\n");
                             ::chmod((folder / "palavox-standin").c_str(), 0644);
                             return (folder / "palavox-standin").string();
                         },
                         "Permission denied"},
        StartFailureCase{"AFolder", [](const auto& folder) { return folder.path().string(); }, "Permission denied"},
        StartFailureCase{"NotAProgram",
                         [](const auto& folder) {
                             // The literal is split so the \x7f escape ends before 'E', which is
                             // itself a hex digit. The 12 bytes are the escape byte plus eleven
                             // characters, with no terminating NUL.
                             folder.write("palavox-standin", std::string("\x7f"
                                                                         "ELF garbage",
                                                                         12));
                             ::chmod((folder / "palavox-standin").c_str(), 0755);
                             // Executable but not a valid program, so exec reports "Exec format
                             // error".
                             return (folder / "palavox-standin").string();
                         },
                         "Exec format error"}),
    testsupport::caseName);

// launchStandInFrom looks for palavox-standin in the given folder. An empty folder gives its own
// reason, without a path in the quotes.
TEST(ProcessLayer, AStandinThatIsNotThereCannotBeStarted) {
    // A folder without the stand-in (the real one beside the tests would serve the user's own socket).
    testsupport::TempFolder folder;
    const std::string expected = (folder / "palavox-standin").string();
    EXPECT_EQ(thrownBy<ClientError>([&] { PalavoxAPI::process::launchStandInFrom(folder.path().string()); }),
              ClientError::connectionFailed("Cannot start \"" + expected + "\": No such file or directory"));
    EXPECT_EQ(thrownBy<ClientError>([&] { PalavoxAPI::process::launchStandInFrom(""); }),
              ClientError::connectionFailed(
                  "Cannot start \"palavox-standin\": the folder of the running program is unknown"));
}

// A started program that ends: what it last wrote on its standard error is the reason shown.
struct EndedCase {
    // Instance name for caseName.
    std::string name;
    std::string script;  // for sh -c
    std::string reason;  // empty: none shown
};

class EndedProgramTable : public ::testing::TestWithParam<EndedCase> {};

TEST_P(EndedProgramTable, IsReportedWithTheLastLineItWrote) {
    // Each script runs under sh -c, so "/bin/sh" is the program named in the reason.
    PalavoxAPI::process::DetachedProcess started =
        PalavoxAPI::process::spawnDetached("/bin/sh", {"-c", GetParam().script});

    const std::string reason = GetParam().reason;
    // The ": <reason>" suffix appears only when the program left a non-empty last line on standard
    // error.
    EXPECT_EQ(endedText(started),
              "\"/bin/sh\" exited before it became reachable" + (reason.empty() ? "" : ": " + reason));
}

// Rows show the rules: the last non-blank line is kept, even after a megabyte of other output. CR
// and whitespace-only lines are skipped, and a final line without a newline still counts. A long
// line is cut to its last keptErrorBytes bytes, and an invalid byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Programs, EndedProgramTable,
    ::testing::Values(
        EndedCase{"SaidNothing", "exit 1", ""},
        EndedCase{"OneLine", "echo 'palavox-standin: no library' >&2; exit 1", "palavox-standin: no library"},
        EndedCase{"TheLastOfSeveralLines", "printf 'first\\nsecond\\nthe reason\\n' >&2; exit 1", "the reason"},
        EndedCase{"BlankLinesAfterIt", "printf 'the reason\\r\\n\\n  \\n' >&2; exit 1", "the reason"},
        EndedCase{"WithoutALineEnd", "printf 'no line end' >&2; exit 1", "no line end"},
        EndedCase{"AfterAMegabyte", "head -c 1048576 /dev/zero | tr '\\0' '\\n' >&2; echo the end >&2; exit 1",
                  "the end"},
        // Only the end of a very long line is kept.
        EndedCase{"ALongLine", "head -c 100000 /dev/zero | tr '\\0' x >&2; exit 1",
                  std::string(PalavoxAPI::process::DetachedProcess::keptErrorBytes, 'x')},
        EndedCase{"InvalidUTF8", "printf 'bad \\377 byte\\n' >&2; exit 1", "bad \xEF\xBF\xBD byte"},
        EndedCase{"KilledBySignal", "echo 'going' >&2; kill -KILL $$", "going"}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Start and wait against the real stand-in application

#ifdef PALAVOX_STANDIN_PATH

// The connector's clock while the real stand-in starts: time stands still until something serves
// the socket (two minutes of real time only guard against a stand-in that never does), then moves
// at once to each instant the connector sleeps until. However loaded the machine, the connector's
// 15 s then never run out while the stand-in comes up.
class StartClock {
  public:
    using time_point = PalavoxAPI::ContinuousClock::time_point;
    using duration = PalavoxAPI::ContinuousClock::duration;

    // The clock stays at one hour of virtual time until `socket` answers.
    explicit StartClock(const std::string& socket) : socket_(socket) {}

    // The clock must outlive every use of the returned value.
    PalavoxAPI::Timekeeper timekeeper() {
        // Both callables capture `this`; the connector calls them for as long as it waits.
        return PalavoxAPI::Timekeeper{[this] { return now_; },
                                      [this](time_point until) { return sleepUntil(this, until); }};
    }
    // Time the connector slept once the socket was served.
    duration sleptWhileServed() const { return slept_; }

  private:
    // While the socket is silent and patience remains, it spends 10 ms of real time and returns
    // without moving now_. The connector sees no time pass and keeps probing at the same instant.
    static asio::awaitable<void> sleepUntil(StartClock* clock, time_point until) {
        if (!testsupport::socketAnswers(clock->socket_) && std::chrono::steady_clock::now() < clock->patience_) {
            std::this_thread::sleep_for(10ms);  // real time for the stand-in, none for the connector
            co_return;
        }
        // A target already in the past costs nothing; otherwise the clock jumps straight to it.
        const duration length = until > clock->now_ ? until - clock->now_ : duration::zero();
        // Counts only sleeps after the socket first answered, or after patience ran out.
        clock->slept_ += length;
        clock->now_ += length;
    }

    std::string socket_;
    // Starts at one hour of virtual time, like the fixture clock above.
    time_point now_{std::chrono::hours(1)};
    duration slept_{};
    // Set once, at construction; two real minutes from then stop the clock from standing still.
    std::chrono::steady_clock::time_point patience_ = std::chrono::steady_clock::now() + std::chrono::minutes(2);
};

class StandInLaunch : public ::testing::Test {
  protected:
    std::string directory;
    std::string socket;
    // Optional because the clock needs the socket path, which SetUp only learns after mkdtemp.
    std::optional<StartClock> clock;

    void SetUp() override {
        // A short directory under /tmp keeps the socket path well inside the byte limit.
        char pattern[] = "/tmp/pvxcXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        socket = directory + "/api.sock";
        // The clock watches the same socket the connector resolves to.
        clock.emplace(socket);
        // The launched application inherits the process environment, not the connector's.
        setenv("PALAVOX_SOCKET", socket.c_str(), 1);
    }

    void TearDown() override {
        for (pid_t pid : testsupport::processesNamed("palavox-standin")) {
            std::string environment = readFile("/proc/" + std::to_string(pid) + "/environ");
            if (environment.find("PALAVOX_SOCKET=" + socket + '\0') != std::string::npos) kill(pid, SIGTERM);
        }
        unsetenv("PALAVOX_SOCKET");
        // Cleared in case a test set it; the IDLE variable is unset inside its own test.
        unsetenv("PALAVOX_STANDIN_NOT_READY_MS");
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // The running check always says no, so every connect launches.
    Connector connector(int& launches) {
        // No override in the connector's environment, so it may start the application.
        return Connector(
                   Environment{}, [this](const Environment&) { return SocketPathResult(socket); },
                   [&launches](const std::string&) {
                       ++launches;
                       return startStandin();
                   },
                   [](const std::string&) { return false; })
            .withTimekeeper(clock->timekeeper());
    }

    // The real stand-in, watched as the default launcher watches it.
    static Connector::EndWatch startStandin() {
        // Shared ownership lets the copyable EndWatch keep the process object, and with it its
        // error pipe, alive after this function returns.
        auto started = std::make_shared<PalavoxAPI::process::DetachedProcess>(
            PalavoxAPI::process::spawnDetached(PALAVOX_STANDIN_PATH, {}));
        return [started] { return started->ended(); };
    }
};

TEST_F(StandInLaunch, ConnectStartsTheApplicationAndWaitsUntilItAnswers) {
    int launches = 0;

    Connection connection = testsupport::runSync(connector(launches).connect());

    EXPECT_EQ(launches, 1);
    EXPECT_EQ(connection.status.apiVersion, "v1");
    EXPECT_EQ(connection.client.http().socketPath, socket);
    EXPECT_TRUE(Connector::checkRunning(socket));
    // The handed-out client talks to the started application.
    EXPECT_EQ(testsupport::runSync(connection.client.status()).apiVersion, "v1");
}

// A stand-in serving some other socket (a test run, a second library) does not stop this one
// from being started.
TEST_F(StandInLaunch, AnInstanceOnAnotherSocketDoesNotCountAsRunning) {
    testsupport::StandinProcess elsewhere(PALAVOX_STANDIN_PATH);
    int launches = 0;
    // No running check is passed, so the default checkRunning decides, and it looks only at this
    // socket's lock.
    const Connector c = Connector(
                            Environment{}, [this](const Environment&) { return SocketPathResult(socket); },
                            [&launches](const std::string&) {
                                ++launches;
                                return startStandin();
                            })
                            .withTimekeeper(clock->timekeeper());

    Connection connection = testsupport::runSync(c.connect());

    EXPECT_EQ(launches, 1);
    EXPECT_EQ(connection.status.apiVersion, "v1");
    // Both instances hold their own locks at once.
    EXPECT_TRUE(Connector::checkRunning(socket));
    EXPECT_TRUE(Connector::checkRunning(elsewhere.socketPath().string()));
}

TEST_F(StandInLaunch, ApplicationStillStartingEndsTheWaitAtOnce) {
    // With this variable set to 60000, the expected outcome is appNotReady.
    setenv("PALAVOX_STANDIN_NOT_READY_MS", "60000", 1);
    int launches = 0;

    EXPECT_EQ(thrownBy<ClientError>([&] { testsupport::runSync(connector(launches).connect()); }),
              ClientError::appNotReady());
    // The not-ready answer ended the wait early; the virtual time slept while the socket was
    // served stays below readinessTimeout.
    EXPECT_LT(clock->sleptWhileServed(), Connector::readinessTimeout) << "must not wait out the 15 s";
    EXPECT_EQ(launches, 1);
}

// A stand-in that refuses its settings ends at once: its reason is reported when it ends.
TEST_F(StandInLaunch, AStandinThatEndsBeforeServingIsReportedWithItsReason) {
    setenv("PALAVOX_STANDIN_IDLE_MS", "0", 1);
    int launches = 0;

    const ClientError error = thrownBy<ClientError>([&] { testsupport::runSync(connector(launches).connect()); });
    // Unset right after connect, since TearDown does not clear this variable and later tests must
    // not see it.
    unsetenv("PALAVOX_STANDIN_IDLE_MS");

    EXPECT_EQ(error.kind(), ClientError::Case::connectionFailed);
    EXPECT_THAT(error.text(), ::testing::StartsWith("\"" + std::string(PALAVOX_STANDIN_PATH) +
                                                    "\" exited before it became reachable: palavox-standin: "));
    EXPECT_THAT(error.text(), ::testing::HasSubstr("PALAVOX_STANDIN_IDLE_MS"));
    EXPECT_EQ(launches, 1);
    EXPECT_FALSE(Connector::checkRunning(socket));
}

#endif

}  // namespace
