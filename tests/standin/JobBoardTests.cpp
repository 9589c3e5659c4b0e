// SPDX-License-Identifier: Apache-2.0
// How many jobs the stand-in remembers, in-process through its Developer API: the most recently
// finished ones of each kind up to a bound, and every unfinished one.

#include "api/DeveloperAPI.h"
#include "api/Fixture.h"
#include "support/NamedCase.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace standintest {
namespace {

using nlohmann::json;
using testsupport::operator<<;

// A DeveloperAPI is built in-process on a local io_context and given Requests directly, with no
// socket involved. Each test runs once for each of three job kinds, described by how a job is
// started and where its status is read. The fixture keeps 3 finished jobs and sets the job
// duration to 0. jobPolls chooses whether a job ends on its own polls (1 or 2) or, with 0, when
// the io_context runs its work. The tests check two things: a finished job pushed out of the bound
// answers exactly like an id never issued, and an unfinished job survives any number of newer
// finished ones.
const std::string syncMeetingId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001";
const std::string dictationId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0002";
const std::string teamWebhookId = "8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0001";

// startPath gets the recording id; the transcription kind ignores it because its start request
// names a URL instead.
struct JobKind {
    std::string name;
    // The request that starts a job of this kind on a recording.
    std::string (*startPath)(const std::string& recordingId);
    std::string startBody;
    std::string statusPath;
};

const JobKind kinds[] = {
    {"transcription", [](const std::string&) { return std::string("/api/v1/transcriptions"); },
     R"({"url": "https://example.com/talk.mp3", "persist": false})", "/api/v1/transcriptions/status/"},
    {"summary", [](const std::string& id) { return "/api/v1/transcriptions/" + id + "/summaries"; }, "{}",
     "/api/v1/summaries/status/"},
    {"send", [](const std::string& id) { return "/api/v1/transcriptions/" + id + "/send"; },
     R"({"destination": ")" + teamWebhookId + "\"}", "/api/v1/sends/status/"},
};

enum class Pace { polls, clock };

class JobBoardTest : public ::testing::TestWithParam<JobKind> {
  protected:
    void SetUp() override {
        config_.keptFinishedJobs = 3;
        config_.jobDuration = std::chrono::milliseconds(0);
    }

    // The API as configured so far.
    standin::DeveloperAPI& api() {
        // The API is built on first use, so a test can change config_ until then. Resetting api_
        // rebuilds it with the current config and an empty job board.
        if (!api_) api_.emplace(io_, config_, standin::loadLibrary(std::nullopt));
        return *api_;
    }

    standin::http::Response call(const std::string& method, const std::string& path, const std::string& body = {}) {
        standin::http::Request request;
        request.method = method;
        request.target = path;
        // target and path are set to the same string, so no query string is passed.
        request.path = path;
        request.body = body;
        request.bodyLength = body.size();
        return api().handle(request);
    }

    std::string start(const std::string& recordingId = syncMeetingId) {
        const auto reply = call("POST", GetParam().startPath(recordingId), GetParam().startBody);
        EXPECT_EQ(reply.status, 202) << reply.body;
        // Gives an empty id when the reply has no jobId.
        return json::parse(reply.body).value("jobId", "");
    }

    standin::http::Response poll(const std::string& id) { return call("GET", GetParam().statusPath + id); }

    std::string statusOf(const std::string& id) {
        const auto reply = poll(id);
        // Empty for any reply other than 200, including the 404 for a forgotten job.
        return reply.status == 200 ? json::parse(reply.body).value("status", "") : "";
    }

    // The reply for an id the stand-in never gave out, as it would read for `id`.
    std::string unknownJobBody(const std::string& id) {
        // The poll goes to an id this API never issued. Its body, with the id swapped for `id`, is
        // what a forgotten job's reply must equal byte for byte.
        const std::string neverIssued = "00000000-0000-4000-8000-000000000000";
        std::string body = poll(neverIssued).body;
        body.replace(body.find(neverIssued), neverIssued.size(), id);
        return body;
    }

    asio::io_context io_;
    standin::Config config_;
    std::optional<standin::DeveloperAPI> api_;
};

TEST_P(JobBoardTest, OnlyTheMostRecentlyFinishedJobsAreKept) {
    for (Pace pace : {Pace::polls, Pace::clock}) {
        SCOPED_TRACE(pace == Pace::polls ? "paced by polls" : "paced by the clock");
        // A fresh API for each pace, so the new jobPolls takes effect and jobs from the previous
        // pace do not count toward the bound.
        api_.reset();
        config_.jobPolls = pace == Pace::polls ? 1 : 0;
        std::vector<std::string> ids;
        for (int i = 0; i < 5; ++i) {
            ids.push_back(start());
            if (pace == Pace::polls) {
                EXPECT_EQ(statusOf(ids.back()), "done");
            }
            // run returns once the context runs out of work, and Asio needs restart before run can
            // be used again. Under clock pacing this run is what lets each zero-length job finish.
            io_.restart();
            io_.run();
        }
        // Five finished jobs with a bound of 3: ids[0] and ids[1] must be forgotten, and ids[2] to
        // ids[4] must still read done.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto reply = poll(ids[i]);
            EXPECT_EQ(reply.status, 404) << ids[i];
            EXPECT_EQ(reply.body, unknownJobBody(ids[i]));
        }
        for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(statusOf(ids[i]), "done") << ids[i];
    }
}

TEST_P(JobBoardTest, UnfinishedJobsAreNeverForgotten) {
    config_.jobPolls = 2;  // the first poll finds a job running, the second ends it
    std::vector<std::string> unfinished;
    for (int i = 0; i < 5; ++i) {
        unfinished.push_back(start(dictationId));
        if (GetParam().name == "send") break;  // one send at a time to a recording and destination
    }
    // Each unfinished job has now used its first poll, leaving one more poll to end it.
    for (const auto& id : unfinished) EXPECT_EQ(statusOf(id), "running");
    // Ten finished jobs on another recording, more than the 3 kept, pass while the unfinished ones
    // wait.
    for (int i = 0; i < 10; ++i) {
        const std::string id = start();
        EXPECT_EQ(statusOf(id), "running");
        EXPECT_EQ(statusOf(id), "done");
    }
    // Their second poll ends them, which shows they were never dropped.
    for (const auto& id : unfinished) EXPECT_EQ(statusOf(id), "done") << id;
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobBoardTest, ::testing::ValuesIn(kinds), testsupport::caseName);

}  // namespace
}  // namespace standintest
