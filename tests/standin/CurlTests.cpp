// SPDX-License-Identifier: Apache-2.0
// The stand-in as an independent HTTP client sees it: curl over the Unix-domain socket. Skipped
// where curl is not installed.

#include "StandinHarness.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace standintest {
namespace {

// Walks PATH entry by entry, falling back to "/usr/bin:/bin" when PATH is unset, and returns the
// first candidate the process may execute; an empty entry means the current directory, so
// "/opt/x::/usr/bin" tries /opt/x/curl, ./curl, then /usr/bin/curl.
std::optional<std::string> findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// When curl times out, the caller returns this untouched, so exitStatus stays at -1 and every
// assertion on it fails.
struct CurlRun {
    int exitStatus = -1;
    Reply reply;
    std::string standardError;
};

class CurlTest : public StandinTest {
  protected:
    void SetUp() override {
        curl_ = findExecutable("curl");
        if (!curl_) GTEST_SKIP() << "curl is not installed";
        start();
    }

    // Runs curl with the reply head included in its output (-i); every run is bounded by
    // curl's own --max-time and, should that fail, by a kill.
    CurlRun curl(const std::vector<std::string>& arguments, const std::string& target) {
        testsupport::ProcessOptions options;
        // The socket option routes the request to socketPath_, so the "localhost" host in the URL
        // only fills the Host header and never resolves.
        options.arguments = {"--silent", "--show-error", "--include", "--max-time", "60", "--unix-socket", socketPath_};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.arguments.push_back("http://localhost" + target);
        // The kill limit is set above curl's own 60-second limit, so curl normally gives up first
        // and reports its own error on standard error.
        options.timeout = 90s;
        const auto result = testsupport::runProcess(*curl_, options);
        CurlRun run;
        if (result.timedOut) {
            ADD_FAILURE() << "curl did not finish";
            return run;
        }
        run.exitStatus = result.exitCode;
        std::string raw = result.standardOutput;
        // A body sent after "100 Continue" shows that interim reply first.
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        // rfind with position 0 tests for a prefix, so only an interim reply at the very start is
        // dropped and parseReply sees the final head.
        if (raw.rfind(interim, 0) == 0) raw.erase(0, interim.size());
        run.reply = parseReply(raw);
        run.standardError = result.standardError;
        return run;
    }

    std::optional<std::string> curl_;
};

// Checks that curl itself succeeded first, so a transport failure is shown with curl's error text
// before the envelope checks on the parsed reply.
void expectEnvelope(const CurlRun& run, int status, const std::string& code) {
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    expectEnvelope(run.reply, status, code);
}

TEST_F(CurlTest, Status) {
    CurlRun run = curl({}, "/api/v1/status");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.reply.status, 200);
    EXPECT_EQ(run.reply.headers["content-type"], "application/json");
    json status = run.reply.bodyJSON();
    EXPECT_EQ(status["apiVersion"], "v1");
    EXPECT_EQ(status["ready"], true);
}

TEST_F(CurlTest, AListWithAQuery) {
    CurlRun run = curl({}, "/api/v1/prompts?scope=dictation");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.reply.status, 200);
    json prompts = run.reply.bodyJSON()["prompts"];
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0]["id"], dictationPromptId);
}

TEST_F(CurlTest, AnErrorEnvelope) {
    CurlRun run = curl({}, "/api/v1/transcriptions/no-such-recording");
    expectEnvelope(run, 404, "not_found");
    EXPECT_NE(run.reply.bodyJSON()["error"].get<std::string>().find("no-such-recording"), std::string::npos);
}

TEST_F(CurlTest, UnknownEndpointAndWrongMethod) {
    expectEnvelope(curl({}, "/api/v1/nothing"), 404, "not_found");
    CurlRun wrongMethod = curl({"--request", "DELETE"}, "/api/v1/status");
    expectEnvelope(wrongMethod, 405, "method_not_allowed");
    // The 405 reply must name the permitted method in its Allow header, and only GET is accepted
    // here.
    EXPECT_EQ(wrongMethod.reply.headers["allow"], "GET");
}

TEST_F(CurlTest, AJSONBody) {
    // The title escapes its slash as \/, which is valid JSON, so the stored name must come back
    // with a plain slash.
    CurlRun run = curl({"--request", "PATCH", "--header", "Content-Type: application/json", "--data",
                        R"({"title":"Errands \/ Friday"})"},
                       "/api/v1/transcriptions/" + dictationId);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.reply.status, 200) << run.reply.raw;
    EXPECT_EQ(run.reply.bodyJSON()["name"], "Errands / Friday");
}

// The parameter is the upload size in bytes.
class CurlUploadTest : public CurlTest, public ::testing::WithParamInterface<std::size_t> {};

// Bodies above curl's "Expect: 100-continue" threshold as well as small ones.
TEST_P(CurlUploadTest, UploadsAFileAndTheJobFinishes) {
    const std::string file = folder_.path().string() + "/meeting recording.m4a";
    {
        std::ofstream out(file, std::ios::binary);
        // Each byte is i*31 cut down to a char, giving a repeating binary pattern rather than
        // text.
        for (std::size_t i = 0; i < GetParam(); ++i) out.put(static_cast<char>(i * 31));
    }
    // The @ prefix makes curl read the body from the file unchanged, and the empty "Content-Type:"
    // header removes the form content type curl would otherwise add.
    CurlRun run = curl({"--data-binary", "@" + file, "--header", "X-Palavox-Filename: meeting recording.m4a",
                        "--header", "X-Palavox-Persist: false", "--header", "Content-Type:"},
                       "/api/v1/transcriptions");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    ASSERT_EQ(run.reply.status, 202) << run.reply.raw;
    json accepted = run.reply.bodyJSON();
    EXPECT_EQ(accepted["status"], "pending");
    const std::string statusUrl = accepted["statusUrl"];
    EXPECT_EQ(statusUrl, "/api/v1/transcriptions/status/" + accepted["jobId"].get<std::string>());

    json job;
    // Polls every 20 ms for at most 10 s, stopping at the first state other than pending or
    // running; if the deadline passes first, job keeps the last polled state and the "done" check
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        CurlRun poll = curl({}, statusUrl);
        ASSERT_EQ(poll.reply.status, 200) << poll.reply.raw;
        job = poll.reply.bodyJSON();
        if (job["status"] != "pending" && job["status"] != "running") break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(job["status"], "done");
    // The job's text must mention the uploaded filename sent in the request header.
    EXPECT_NE(job["text"].get<std::string>().find("meeting recording.m4a"), std::string::npos);
}

// The two sizes are 1000 bytes and 3 << 20 = 3,145,728 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, CurlUploadTest, ::testing::Values(std::size_t{1000}, std::size_t{3} << 20));

}  // namespace
}  // namespace standintest
