// The lazily connecting client: no connection until the first operation, a retry after a failed
// connection, one kept client afterwards, and every operation forwarded unchanged.

#include "PalavoxAPIClient/LazyConnectorClient.h"

#include "PalavoxAPIClient/Connector.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include "support/Thrown.h"
#include "support/FakeAPIClient.h"
#include "support/RunSync.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using PalavoxAPI::APIClientProtocol;
using PalavoxAPI::ClientError;
using PalavoxAPI::LazyConnectorClient;
using testsupport::FakeAPIClient;
using testsupport::makeStatus;
using testsupport::runSync;

using testsupport::thrownBy;

// A connect step that hands out scripted clients or errors, one per attempt.
struct ScriptedConnect {
    std::vector<std::shared_ptr<FakeAPIClient>> clients;  // handed out in order
    std::vector<std::optional<ClientError>> failures;     // per attempt; nullopt: succeed
    int attempts = 0;
    int yieldsPerAttempt = 0;  // how often an attempt lets other work run before finishing

    LazyConnectorClient::Connect closure() {
        return [this]() -> asio::awaitable<std::shared_ptr<APIClientProtocol>> { return attempt(this); };
    }

  private:
    static asio::awaitable<std::shared_ptr<APIClientProtocol>> attempt(ScriptedConnect* self) {
        const auto number = static_cast<std::size_t>(self->attempts++);
        for (int i = 0; i < self->yieldsPerAttempt; ++i) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        if (number < self->failures.size() && self->failures[number]) throw *self->failures[number];
        if (self->clients.empty()) throw std::logic_error("no client left to hand out");
        auto client = self->clients.front();
        self->clients.erase(self->clients.begin());
        co_return client;
    }
};

TEST(LazyConnectorClient, BuildingItConnectsNothing) {
    ScriptedConnect connect;
    LazyConnectorClient lazy(connect.closure());
    EXPECT_EQ(connect.attempts, 0);
    EXPECT_FALSE(lazy.isConnected());
}

TEST(LazyConnectorClient, TheFirstOperationConnectsAndLaterOnesReuseTheClient) {
    auto fake = std::make_shared<FakeAPIClient>();
    fake->on.status.alwaysReturn(makeStatus());
    fake->on.deletePrompt.alwaysSucceed();
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    EXPECT_EQ(runSync(lazy.status()).version, "1.39");
    EXPECT_EQ(connect.attempts, 1);
    EXPECT_TRUE(lazy.isConnected());
    runSync(lazy.deletePrompt("p1"));
    runSync(lazy.status());
    EXPECT_EQ(connect.attempts, 1);
    EXPECT_EQ(fake->callLog, (std::vector<std::string>{"status", "deletePrompt", "status"}));
}

TEST(LazyConnectorClient, AFailedConnectionIsReportedUnchangedAndTriedAgainNextTime) {
    auto fake = std::make_shared<FakeAPIClient>();
    fake->on.models.alwaysReturn({});
    const ClientError unreachable =
        ClientError::connectionFailed("Palavox did not become reachable within 15s of launching");
    ScriptedConnect connect{{fake}, {unreachable, ClientError::socketPathTooLong("/very/long")}};
    LazyConnectorClient lazy(connect.closure());

    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.models()); }), unreachable);
    EXPECT_FALSE(lazy.isConnected());
    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.models()); }), ClientError::socketPathTooLong("/very/long"));
    EXPECT_NO_THROW(runSync(lazy.models()));
    EXPECT_EQ(connect.attempts, 3);
    EXPECT_TRUE(fake->callLog == std::vector<std::string>{"models"}) << "failed attempts call no operation";
}

TEST(LazyConnectorClient, AnOperationErrorKeepsTheConnection) {
    auto fake = std::make_shared<FakeAPIClient>();
    const ClientError gone = ClientError::connectionFailed("Connection refused");
    fake->on.aiModels.thenThrow(gone).thenReturn({});
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.aiModels()); }), gone);
    EXPECT_TRUE(lazy.isConnected());
    EXPECT_NO_THROW(runSync(lazy.aiModels()));
    EXPECT_EQ(connect.attempts, 1) << "the application is not looked for again once connected";
}

TEST(LazyConnectorClient, TwoOperationsArrivingTogetherEachConnectAndOneClientIsKept) {
    auto first = std::make_shared<FakeAPIClient>();
    auto second = std::make_shared<FakeAPIClient>();
    for (const auto& fake : {first, second}) fake->on.summary.alwaysReturn("text");
    ScriptedConnect connect{{first, second}};
    connect.yieldsPerAttempt = 3;
    LazyConnectorClient lazy(connect.closure());

    asio::io_context context;
    auto a = asio::co_spawn(context, lazy.summary("a"), asio::use_future);
    auto b = asio::co_spawn(context, lazy.summary("b"), asio::use_future);
    context.run();
    EXPECT_EQ(a.get(), "text");
    EXPECT_EQ(b.get(), "text");
    EXPECT_EQ(connect.attempts, 2);
    // Each caller used the client of its own attempt.
    EXPECT_EQ(first->on.summary.callCount() + second->on.summary.callCount(), 2u);
    EXPECT_EQ(first->on.summary.callCount(), 1u);

    runSync(lazy.summary("c"));
    EXPECT_EQ(connect.attempts, 2);
    EXPECT_EQ(second->on.summary.callCount(), 2u) << "the attempt that finished last is kept";
}

// Every operation reaches the resolved client with its arguments and returns its result unchanged.
TEST(LazyConnectorClient, ForwardsAllThirtyOperations) {
    using namespace PalavoxAPI;
    auto fake = std::make_shared<FakeAPIClient>();
    auto& on = fake->on;
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    on.status.thenReturn(makeStatus(std::vector<std::string>{"sends"}, "2.0"));
    EXPECT_EQ(runSync(lazy.status()).version, "2.0");

    on.models.thenReturn({VoiceModel{"m1", "Model", "local"}});
    EXPECT_EQ(runSync(lazy.models()).at(0).id, "m1");

    on.selectModel.thenSucceed();
    runSync(lazy.selectModel("m2"));
    EXPECT_EQ(std::get<0>(on.selectModel.calls.at(0)), "m2");

    on.aiModels.thenReturn({IntelligenceModel{"ai1", "openai", "GPT"}});
    EXPECT_EQ(runSync(lazy.aiModels()).at(0).provider, "openai");

    on.selectAIModel.thenSucceed();
    runSync(lazy.selectAIModel("ai2"));
    EXPECT_EQ(std::get<0>(on.selectAIModel.calls.at(0)), "ai2");

    on.transcriptions.thenReturn({TranscriptionSummaryRow{"t1"}});
    EXPECT_EQ(runSync(lazy.transcriptions()).at(0).id, "t1");

    TranscriptionDetail detail;
    detail.id = "t2";
    on.transcription.thenReturn(detail);
    EXPECT_EQ(runSync(lazy.transcription(std::nullopt)).id, "t2");
    EXPECT_EQ(std::get<0>(on.transcription.calls.at(0)), std::nullopt);

    on.summary.thenReturn("the summary");
    EXPECT_EQ(runSync(lazy.summary("t3")), "the summary");
    EXPECT_EQ(std::get<0>(on.summary.calls.at(0)), "t3");

    on.summaries.thenReturn({SummaryEntry{"s1", "2024-01-01"}});
    EXPECT_EQ(runSync(lazy.summaries("t4")).at(0).id, "s1");
    EXPECT_EQ(std::get<0>(on.summaries.calls.at(0)), "t4");

    on.startTranscriptionFile.thenReturn(JobAccepted{"j1", "pending", "/v1/jobs/j1"});
    EXPECT_EQ(runSync(lazy.startTranscription(Bytes{1, 2, 3}, "a.wav", std::string("m"), false)).jobId, "j1");
    EXPECT_EQ(on.startTranscriptionFile.calls.at(0),
              std::make_tuple(Bytes{1, 2, 3}, std::string("a.wav"), std::optional<std::string>("m"), false));

    {
        char path[] = "/tmp/lazy-media-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        ::close(fd);
        const auto file = PalavoxAPI::MediaFile::open(path);
        ::unlink(path);
        on.startTranscriptionFromDisk.thenReturn(JobAccepted{"j1d"});
        EXPECT_EQ(runSync(lazy.startTranscription(file, "b.wav", std::nullopt, true)).jobId, "j1d");
        EXPECT_EQ(on.startTranscriptionFromDisk.calls.at(0),
                  std::make_tuple(Bytes{'a', 'b', 'c'}, std::string("b.wav"), std::optional<std::string>(), true));
    }

    on.startTranscriptionURL.thenReturn(JobAccepted{"j2"});
    EXPECT_EQ(runSync(lazy.startTranscription(std::string("https://x/y"), std::nullopt, true)).jobId, "j2");
    EXPECT_EQ(on.startTranscriptionURL.calls.at(0),
              std::make_tuple(std::string("https://x/y"), std::optional<std::string>(), true));

    on.jobStatus.thenReturn(JobStatus{"j3", "running"});
    EXPECT_EQ(runSync(lazy.jobStatus("j3")).status, "running");
    EXPECT_EQ(std::get<0>(on.jobStatus.calls.at(0)), "j3");

    on.startSummary.thenReturn(JobAccepted{"j4"});
    EXPECT_EQ(runSync(lazy.startSummary("t5", std::string("p"), std::nullopt, std::string("de"))).jobId, "j4");
    EXPECT_EQ(on.startSummary.calls.at(0),
              std::make_tuple(std::string("t5"), std::optional<std::string>("p"), std::optional<std::string>(),
                              std::optional<std::string>("de")));

    on.summaryJobStatus.thenReturn(SummaryJobStatus{"j5", "done", "t5"});
    EXPECT_EQ(runSync(lazy.summaryJobStatus("j5")).transcriptionId, "t5");

    on.renameTranscription.thenReturn(TranscriptionSummaryRow{"t6", "New"});
    EXPECT_EQ(runSync(lazy.renameTranscription("t6", "New")).name, "New");
    EXPECT_EQ(on.renameTranscription.calls.at(0), std::make_tuple(std::string("t6"), std::string("New")));

    on.destinations.thenReturn({Destination{"d1", "webhook", "Team"}});
    EXPECT_EQ(runSync(lazy.destinations()).at(0).name, "Team");

    on.startSend.thenReturn(JobAccepted{"j6"});
    EXPECT_EQ(runSync(lazy.startSend("t7", "d1")).jobId, "j6");
    EXPECT_EQ(on.startSend.calls.at(0), std::make_tuple(std::string("t7"), std::string("d1")));

    on.sendJobStatus.thenReturn(SendJobStatus{"j6", "done", "t7", "d1", 100});
    EXPECT_EQ(runSync(lazy.sendJobStatus("j6")).progress, 100);

    on.prompts.thenReturn({Prompt{"p1", "Title"}});
    EXPECT_EQ(runSync(lazy.prompts(std::string("dictation"))).at(0).id, "p1");
    EXPECT_EQ(std::get<0>(on.prompts.calls.at(0)), std::optional<std::string>("dictation"));

    on.createPrompt.thenReturn(Prompt{"p2"});
    EXPECT_EQ(runSync(lazy.createPrompt("T", "B", "summarization")).id, "p2");
    EXPECT_EQ(on.createPrompt.calls.at(0),
              std::make_tuple(std::string("T"), std::string("B"), std::string("summarization")));

    on.updatePrompt.thenReturn(Prompt{"p3"});
    EXPECT_EQ(runSync(lazy.updatePrompt("p3", std::nullopt, std::string("B2"))).id, "p3");
    EXPECT_EQ(on.updatePrompt.calls.at(0),
              std::make_tuple(std::string("p3"), std::optional<std::string>(), std::optional<std::string>("B2")));

    on.deletePrompt.thenSucceed();
    runSync(lazy.deletePrompt("p4"));
    EXPECT_EQ(std::get<0>(on.deletePrompt.calls.at(0)), "p4");

    on.replacements.thenReturn(ReplacementList{true, {Replacement{"r1", "teh", "the"}}});
    EXPECT_TRUE(runSync(lazy.replacements()).caseSensitive);

    on.addReplacement.thenReturn(Replacement{"r2", "a", ""});
    EXPECT_EQ(runSync(lazy.addReplacement("a", "")).id, "r2");
    EXPECT_EQ(on.addReplacement.calls.at(0), std::make_tuple(std::string("a"), std::string("")));

    on.deleteReplacement.thenSucceed();
    runSync(lazy.deleteReplacement("r3"));
    EXPECT_EQ(std::get<0>(on.deleteReplacement.calls.at(0)), "r3");

    on.setReplacementsCaseSensitive.thenReturn(false);
    EXPECT_FALSE(runSync(lazy.setReplacementsCaseSensitive(true)));
    EXPECT_EQ(std::get<0>(on.setReplacementsCaseSensitive.calls.at(0)), true);

    on.deleteTranscription.thenSucceed();
    runSync(lazy.deleteTranscription("t8"));
    EXPECT_EQ(std::get<0>(on.deleteTranscription.calls.at(0)), "t8");

    on.deleteSummary.thenSucceed();
    runSync(lazy.deleteSummary("s2"));
    EXPECT_EQ(std::get<0>(on.deleteSummary.calls.at(0)), "s2");

    on.startExistingTranscription.thenReturn(JobAccepted{"j7"});
    EXPECT_EQ(runSync(lazy.startExistingTranscription("t9", std::string(""), true)).jobId, "j7");
    EXPECT_EQ(on.startExistingTranscription.calls.at(0),
              std::make_tuple(std::string("t9"), std::optional<std::string>(""), true));

    on.transcriptionsFiltered.thenReturn({TranscriptionSummaryRow{"t10"}});
    EXPECT_EQ(runSync(lazy.transcriptions(false)).at(0).id, "t10");
    EXPECT_EQ(std::get<0>(on.transcriptionsFiltered.calls.at(0)), false);

    EXPECT_EQ(fake->callLog.size(), 31u);  // the upload in both forms
    EXPECT_EQ(connect.attempts, 1);
}

// ---------------------------------------------------------------------------------------------
// Over a Connector

// Environment with the socket override pointing where nothing listens.
PalavoxAPI::Environment overrideToNowhere() {
    return {{"PALAVOX_SOCKET", "/tmp/palavox-lazy-" + std::to_string(::getpid()) + "-nothing.sock"}};
}

TEST(LazyConnectorClientOverConnector, ConnectsOnceThenKeepsTheClientEvenWhenTheApplicationIsGone) {
    int launches = 0;
    int statusReads = 0;
    PalavoxAPI::Connector connector =
        PalavoxAPI::Connector(
            overrideToNowhere(), PalavoxAPI::Connector::defaultResolvePath, [&](const std::string&) { ++launches; },
            [](const std::string&) { return false; })
            .withStatusReader([&](PalavoxAPI::APIClient&) -> asio::awaitable<PalavoxAPI::Status> {
                ++statusReads;
                co_return makeStatus();
            });
    LazyConnectorClient lazy(connector);
    EXPECT_EQ(statusReads, 0);

    // The connection succeeds (the status read says so); the operation itself then finds no socket.
    const auto first = thrownBy<ClientError>([&] { runSync(lazy.models()); });
    EXPECT_EQ(first.kind(), ClientError::Case::connectionFailed);
    EXPECT_EQ(statusReads, 1);
    EXPECT_TRUE(lazy.isConnected());

    const auto second = thrownBy<ClientError>([&] { runSync(lazy.replacements()); });
    EXPECT_EQ(second.kind(), ClientError::Case::connectionFailed);
    EXPECT_EQ(statusReads, 1) << "no second connection";
    EXPECT_EQ(launches, 0);
}

TEST(LazyConnectorClientOverConnector, ConnectionErrorsPassThroughAndEveryOperationTriesAgain) {
    int resolutions = 0;
    PalavoxAPI::Connector connector(
        {},
        [&](const PalavoxAPI::Environment&) -> PalavoxAPI::SocketPathResult {
            ++resolutions;
            return ClientError::socketPathTooLong("/too/long/palavox-api.sock");
        },
        [](const std::string&) { ADD_FAILURE() << "nothing to launch for a path that cannot be used"; },
        [](const std::string&) { return false; });
    LazyConnectorClient lazy(connector);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.status()); }),
                  ClientError::socketPathTooLong("/too/long/palavox-api.sock"));
    }
    EXPECT_EQ(resolutions, 2);
    EXPECT_FALSE(lazy.isConnected());
}

}  // namespace
