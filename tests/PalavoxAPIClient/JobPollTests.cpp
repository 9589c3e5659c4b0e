// SPDX-License-Identifier: Apache-2.0
// The job-poll loop: when it stops, what it reports, what its progress hook sees and how long it
// waits between reads, against a scripted client on a virtual clock.

#include "PalavoxAPIClient/JobPoll.h"

#include "support/FakeAPIClient.h"
#include "support/JobRecords.h"
#include "support/NamedCase.h"
#include "support/RunSync.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::APIClientProtocol;
using PalavoxAPI::ClientError;
using PalavoxAPI::JobEnd;
using PalavoxAPI::JobStatus;
using testsupport::runSync;
using testsupport::jobrecords::doneJob;
using testsupport::jobrecords::failedJob;
using testsupport::jobrecords::job;
using Durations = std::vector<testsupport::VirtualClock::duration>;

// One scripted run: the statuses the fake client hands out in order, and the failure awaitJobEnd
// should report, nullopt when the job ended well.
struct PollCase {
    std::string name;
    std::vector<JobStatus> statuses;
    std::optional<std::string> failure;
};
using testsupport::operator<<;

class JobPollTable : public ::testing::TestWithParam<PollCase> {};

TEST_P(JobPollTable, StopsAtTheFirstStatusThatNoLongerRuns) {
    const PollCase& c = GetParam();
    auto app = std::make_shared<testsupport::FakeAPIClient>();
    // Each poll reads the next queued status, and each case's last status is the only one that no
    // longer runs, so the loop should read exactly as many statuses as the case lists.
    for (const JobStatus& status : c.statuses) app->on.jobStatus.thenReturn(status);
    testsupport::VirtualClock clock;
    const PalavoxAPI::Timekeeper timekeeper = clock.timekeeper();
    std::vector<std::string> seen;
    // The hook only records status texts, so the test can check that it fired once per read and in
    // read order.
    const std::function<void(const JobStatus&)> progress = [&](const JobStatus& status) {
        seen.push_back(status.status);
    };

    // The fallback text is reported only when a failed job carries no error of its own; in
    // FailedWithoutError the failure is "Transcription failed.", while in FailedWithItsError it is
    // the job's "Model missing.".
    const JobEnd<JobStatus> end = runSync(PalavoxAPI::awaitJobEnd(
        *app, &APIClientProtocol::jobStatus, std::string("job-1"), timekeeper, "Transcription failed.", progress));

    EXPECT_EQ(end.job.status, c.statuses.back().status) << "the last status read is handed back";
    EXPECT_EQ(end.job.error, c.statuses.back().error);
    EXPECT_EQ(end.failure, c.failure);
    std::vector<std::string> expectedSeen;
    for (const JobStatus& status : c.statuses) expectedSeen.push_back(status.status);
    EXPECT_EQ(seen, expectedSeen) << "the hook sees every status read, the last one included";
    // Sleeps fall only between reads: three statuses give two one-second sleeps, and one status
    // gives none.
    EXPECT_EQ(clock.sleeps, Durations(c.statuses.size() - 1, 1s)) << "one second between reads, none after";
    // Every read asked for the same job id that was passed in.
    for (const auto& [id] : app->on.jobStatus.calls) EXPECT_EQ(id, "job-1");
}

// UnknownStatus shows that a status the loop does not recognise ends polling as a failure whose
// message quotes that status.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobPollTable,
    ::testing::Values(PollCase{"DoneAtOnce", {doneJob()}, std::nullopt},
                      PollCase{"DoneAfterRunning", {job("pending"), job("running"), doneJob()}, std::nullopt},
                      PollCase{"FailedWithItsError", {job("running"), failedJob("Model missing.")}, "Model missing."},
                      PollCase{"FailedWithoutError", {failedJob(std::nullopt)}, "Transcription failed."},
                      PollCase{"UnknownStatus", {job("pending"), job("Done")}, "Unexpected job status \"Done\"."}),
    testsupport::caseName);

TEST(JobPoll, AFailingReadPassesItsErrorOnWithoutAnotherRead) {
    auto app = std::make_shared<testsupport::FakeAPIClient>();
    // The first read runs and the second throws; two reads and one sleep show that the error ends
    // the loop at once, with no further sleep or read.
    app->on.jobStatus.thenReturn(job("running")).thenThrow(ClientError::appNotReady());
    testsupport::VirtualClock clock;
    const PalavoxAPI::Timekeeper timekeeper = clock.timekeeper();
    EXPECT_THROW(runSync(PalavoxAPI::awaitJobEnd(*app, &APIClientProtocol::jobStatus, std::string("job-1"), timekeeper,
                                                 "Transcription failed.")),
                 ClientError);
    EXPECT_EQ(app->on.jobStatus.callCount(), 2u);
    EXPECT_EQ(clock.sleeps, Durations{1s});
}

}  // namespace
