// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs palavox-standin as a child process on a private socket and talks raw HTTP to it over a
// plain blocking Unix-domain socket (every wait bounded), independent of the client library.

#include "support/ProcessHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standintest {

using nlohmann::json;
using testsupport::TempFolder;
using namespace std::chrono_literals;

// Seeded demo ids.
inline const std::string syncMeetingId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001";
inline const std::string dictationId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0002";
inline const std::string interviewId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0003";
inline const std::string lectureId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0004";  // not transcribed
inline const std::string podcastId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0005";  // not transcribed
inline const std::string meetingNotesSummaryId = "A1C35E70-2C4D-4E6F-8A1B-3D5F7A9C0001";
inline const std::string actionItemsSummaryId = "B2D46F81-3D5E-4F70-9B2C-4E6A8B0D0002";
inline const std::string interviewSummaryId = "C3E57A92-4E6F-4081-8C3D-5F7B9C1E0003";
inline const std::string meetingNotesPromptId = "7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0001";  // built in
inline const std::string dictationPromptId = "7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0003";     // built in
inline const std::string actionItemsPromptId = "7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0004";   // user's own
inline const std::string tehReplacementId = "2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0003";
inline const std::string teamWebhookId = "8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0001";
inline const std::string unavailableLLMId = "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0003";

using testsupport::ChildProcess;
using testsupport::LaunchOptions;
using testsupport::StartGate;

inline const std::filesystem::path standinExecutable = PALAVOX_STANDIN_EXECUTABLE;

// The stand-in (or `executable`) as a child process logging into `logFolder`.
std::unique_ptr<ChildProcess> launchStandin(const std::filesystem::path& logFolder, const LaunchOptions& options,
                                            const std::filesystem::path& executable = standinExecutable);

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    json bodyJSON() const;
    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

// A connected client socket (blocking, 5 s send and receive time-outs).
class RawConnection {
  public:
    explicit RawConnection(const std::string& socketPath);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    bool send(std::string_view bytes);
    // Everything until the server closes (or the time-out passes).
    std::string receiveAll();
    void close();

  private:
    int fd_ = -1;
};

std::string requestBytes(const std::string& method, const std::string& target, const std::string& body = {},
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
Reply parseReply(const std::string& raw);

// One request on a fresh connection, the whole reply.
Reply roundTrip(const std::string& socketPath, const std::string& rawRequest);

// An error reply: `status`, and a JSON object with a non-empty "error" text and this "code".
void expectEnvelope(const Reply& reply, int status, const std::string& code);

// Fixture: a stand-in on a socket in a fresh folder, with fast jobs.
class StandinTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Starts the stand-in (PALAVOX_STANDIN_JOB_MS defaults to 300) and waits until it listens.
    void start(std::map<std::string, std::string> environment = {});

    Reply get(const std::string& target);
    Reply send(const std::string& method, const std::string& target, const json& body);
    Reply sendRaw(const std::string& method, const std::string& target, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});
    Reply upload(const std::string& filename, const std::string& bytes,
                 const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
    // Polls a job status path until its status is neither "pending" nor "running"; returns every
    // status record seen, in order.
    std::vector<json> pollJob(const std::string& statusPath, std::chrono::milliseconds pause = 10ms);

    TempFolder folder_;
    std::string socketPath_ = folder_.path().string() + "/data/palavox-api.sock";
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace standintest
