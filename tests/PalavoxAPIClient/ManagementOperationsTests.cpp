// SPDX-License-Identifier: Apache-2.0
// Query and management operations of the runner against a scripted application: gates, the
// not-ready retry where it applies, results, messages and exit codes.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TextTable.h"

#include "support/FakeAPIClient.h"
#include "support/FeatureKeys.h"
#include "support/NamedCase.h"
#include "support/RunnerFixture.h"
#include "support/RunSync.h"
#include "support/VirtualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::ClientError;
using PalavoxAPI::CommandRunner;
using PalavoxAPI::Destination;
using PalavoxAPI::IntelligenceModel;
using PalavoxAPI::OperationResult;
using PalavoxAPI::Prompt;
using PalavoxAPI::Replacement;
using PalavoxAPI::ReplacementList;
using PalavoxAPI::SummaryEntry;
using PalavoxAPI::TranscriptionDetail;
using PalavoxAPI::TranscriptionSummaryRow;
using PalavoxAPI::VoiceModel;
using testsupport::allFeatureKeys;
using testsupport::FakeAPIClient;
using testsupport::makeStatus;
using testsupport::runSync;
using testsupport::operator<<;
using OptText = std::optional<std::string>;

const std::string notReadyMessage = ClientError::appNotReady().cliOutcome().message;

// A runner over a fake application that collects its messages, on a virtual clock, in Berlin.
class OperationTest : public testsupport::RunnerFixture {
  protected:
    // Every date the runner prints is converted to Berlin time. For example, 2024-05-01T22:30:00Z
    // is in summer time (UTC+2), so it is shown as 2024-05-02 00:30, which is what
    // HistoryTableShowsDatesInTheRunnersZone looks for.
    OperationTest() { timeZone = date::locate_zone("Europe/Berlin"); }

    // With every feature key listed in the status, no gate can refuse. Gated operations still read
    // the status once, and the tests count that read.
    void appSupportsEverything() { app->on.status.alwaysReturn(makeStatus(allFeatureKeys)); }
};

// A successful result carries the printed text and exit code 0. The expectations compare whole
// OperationResult values, so both parts must match.
OperationResult ok(std::string text) { return OperationResult{std::move(text), 0}; }
// A failure has empty output and only an exit code. Its words go to the collected messages
// instead, and the tests check those separately.
OperationResult failed(std::int32_t code) { return OperationResult{"", code}; }

// Scripts `failures` answers of `error` first, then success with `value` (none for void calls).
template <typename Script, typename... Value>
void scripted(Script& script, const std::optional<ClientError>& error, std::size_t failures, Value... value) {
    // Failures are scripted only when there is both an error and a count above zero. A nullopt
    // error or zero failures leaves plain success, which is how the success-path tests use the
    // same helper.
    if (error && failures > 0) script.thenThrow(*error, failures);
    // Whether the call returns a value is decided at compile time. With no value given, the script
    // is for a void call and can only succeed; otherwise it returns the value on every later call.
    if constexpr (sizeof...(Value) == 0) {
        script.alwaysSucceed();
    } else {
        script.alwaysReturn(value...);
    }
}

// The operation's own request, as the fake client scripts and counts it.
struct OwnRequest {
    // Scripts the request: `failures` answers of `error`, then success.
    std::function<void(FakeAPIClient&, std::optional<ClientError>, std::size_t)> script;
    // Counts calls of the operation's own script only. The gate's status reads are never included,
    // so a count of 1 means the request itself was sent once.
    std::function<std::size_t(const FakeAPIClient&)> requests;
};

using Scripts = FakeAPIClient::Scripts;

// The request of the fake's script `member`, which succeeds with `value` (none for void calls).
template <typename Script, typename... Value>
OwnRequest ownRequest(Script Scripts::*member, Value... value) {
    // The member pointer and the value are captured by copy. Each test pass can then script a
    // freshly made FakeAPIClient the same way, as the loops that replace `app` need.
    return {[member, value...](FakeAPIClient& a, std::optional<ClientError> e, std::size_t n) {
                scripted(a.on.*member, e, n, value...);
            },
            [member](const FakeAPIClient& a) { return (a.on.*member).callCount(); }};
}

// ---------------------------------------------------------------------------------------------
// Every operation: its gate, whether its request is repeated while the application is starting,
// and how an error reply of that request is reported.

struct OperationCase {
    // The test suffix for the case, handed to the instantiations through testsupport::caseName.
    std::string name;
    // Starts the operation on a given runner and yields its result, which the tests drive to
    // completion with runSync.
    std::function<asio::awaitable<OperationResult>(const CommandRunner&)> run;
    // A nullopt gate means the operation is ungated. NotReadyAnswersAreWaitedOutOnlyWhereMarked
    // then expects the status to be read zero times.
    std::optional<std::pair<std::string, std::string>> gate;  // feature key, label
    // Whether not-ready answers are waited out. PromptsList and ReplacementsList are false: they
    // report the first not-ready answer with exit code 2.
    bool retried;
    OwnRequest request;
};

// One entry whose id starts with "abc". Summary prints its text, SummaryList lists it, and
// SummaryById's prefix "ABC" matches it regardless of case, so each succeeds.
const SummaryEntry oneSummary{"abc-1", "2024-05-01T22:30:00Z", "Notes", "GPT", "the summary"};

// The list is built afresh on every call. operationCasesWhere can therefore move cases out of its
// own copy without touching the list another instantiation uses.
std::vector<OperationCase> operationCases() {
    using Run = std::function<asio::awaitable<OperationResult>(const CommandRunner&)>;
    using P = std::pair<std::string, std::string>;
    // Each pair is a feature key, then the wording used in the refusal "does not support <label>".
    const P sends{"sends", "sending to destinations"};
    const P prompts{"prompts", "prompts"};
    const P replacements{"replacements", "word replacements"};
    const P deletes{"deletes", "deletes"};
    // Summary, SummaryList and SummaryById all script the same summaries call. History is ungated,
    // while its untranscribed variant goes through transcriptionsFiltered behind its own gate.
    return {
        {"SttList", Run([](const CommandRunner& r) { return r.sttList(false, false); }), std::nullopt, true,
         ownRequest(&Scripts::models, std::vector<VoiceModel>{})},
        {"SttSelect", Run([](const CommandRunner& r) { return r.sttSelect("m1"); }), std::nullopt, true,
         ownRequest(&Scripts::selectModel)},
        {"LlmList", Run([](const CommandRunner& r) { return r.llmList(true, false); }), std::nullopt, true,
         ownRequest(&Scripts::aiModels, std::vector<IntelligenceModel>{})},
        {"DestinationsList", Run([](const CommandRunner& r) { return r.destinationsList(false); }), sends, true,
         ownRequest(&Scripts::destinations, std::vector<Destination>{})},
        {"PromptsList", Run([](const CommandRunner& r) { return r.promptsList(std::nullopt, false); }), prompts, false,
         ownRequest(&Scripts::prompts, std::vector<Prompt>{})},
        {"PromptAdd", Run([](const CommandRunner& r) { return r.promptAdd("T", "B", "summarization", false); }),
         prompts, true, ownRequest(&Scripts::createPrompt, Prompt{"p", "T"})},
        {"PromptEdit", Run([](const CommandRunner& r) { return r.promptEdit("p", "T", std::nullopt, false); }), prompts,
         true, ownRequest(&Scripts::updatePrompt, Prompt{"p", "T"})},
        {"PromptRemove", Run([](const CommandRunner& r) { return r.promptRemove("p"); }), prompts, true,
         ownRequest(&Scripts::deletePrompt)},
        {"ReplacementsList", Run([](const CommandRunner& r) { return r.replacementsList(false); }), replacements, false,
         ownRequest(&Scripts::replacements, ReplacementList{})},
        {"ReplacementAdd", Run([](const CommandRunner& r) { return r.replacementAdd("a", "b", false); }), replacements,
         true, ownRequest(&Scripts::addReplacement, Replacement{"r", "a", "b"})},
        {"ReplacementRemove", Run([](const CommandRunner& r) { return r.replacementRemove("r"); }), replacements, true,
         ownRequest(&Scripts::deleteReplacement)},
        {"ReplacementsCaseSensitive", Run([](const CommandRunner& r) { return r.replacementsCaseSensitive(true); }),
         replacements, true, ownRequest(&Scripts::setReplacementsCaseSensitive, true)},
        {"History", Run([](const CommandRunner& r) { return r.history(std::nullopt, false, false); }), std::nullopt,
         true, ownRequest(&Scripts::transcriptions, std::vector<TranscriptionSummaryRow>{})},
        {"HistoryUntranscribed", Run([](const CommandRunner& r) { return r.history(std::nullopt, false, true); }),
         P{"transcribe_existing", "transcription filters"}, true,
         ownRequest(&Scripts::transcriptionsFiltered, std::vector<TranscriptionSummaryRow>{})},
        {"Read", Run([](const CommandRunner& r) { return r.read("t1"); }), std::nullopt, true,
         ownRequest(&Scripts::transcription, TranscriptionDetail{})},
        {"Summary", Run([](const CommandRunner& r) { return r.summary("t1"); }), std::nullopt, true,
         ownRequest(&Scripts::summaries, std::vector{oneSummary})},
        {"SummaryList", Run([](const CommandRunner& r) { return r.summaryList(OptText("t1")); }), std::nullopt, true,
         ownRequest(&Scripts::summaries, std::vector{oneSummary})},
        {"SummaryById", Run([](const CommandRunner& r) { return r.summaryById(OptText("t1"), "ABC"); }), std::nullopt,
         true, ownRequest(&Scripts::summaries, std::vector{oneSummary})},
        {"TranscriptDelete", Run([](const CommandRunner& r) { return r.transcriptDelete("t1", true); }), deletes, true,
         ownRequest(&Scripts::deleteTranscription)},
        {"TranscriptRename", Run([](const CommandRunner& r) { return r.transcriptRename("t1", "New", false); }),
         P{"rename", "renaming recordings"}, true,
         ownRequest(&Scripts::renameTranscription, TranscriptionSummaryRow{"t1", "New"})},
        {"SummaryDelete", Run([](const CommandRunner& r) { return r.summaryDelete("s1"); }), deletes, true,
         ownRequest(&Scripts::deleteSummary)},
    };
}

// EveryOperation runs every case. The two subclasses exist only so each can be instantiated with a
// filtered list of cases.
class EveryOperation : public OperationTest, public ::testing::WithParamInterface<OperationCase> {};
class GatedOperation : public EveryOperation {};
class RetriedOperation : public EveryOperation {};

// Keeps, in their original order, the cases the predicate accepts.
std::vector<OperationCase> operationCasesWhere(const std::function<bool(const OperationCase&)>& keep) {
    std::vector<OperationCase> kept;
    for (auto& c : operationCases())
        if (keep(c)) kept.push_back(std::move(c));
    return kept;
}

// A missing feature is refused from the status alone, before the operation's own request is sent.
TEST_P(GatedOperation, RefusedBeforeAnyRequestWithoutItsFeature) {
    const auto& c = GetParam();
    // Two statuses that lack every gated key: one with no feature list at all, and one whose list
    // holds only "summaries".
    for (const std::optional<std::vector<std::string>>& features :
         {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"summaries"})}) {
        // A fresh fake and cleared messages for each pass, so the call log and messages of the
        // first pass cannot satisfy the second.
        app = std::make_shared<FakeAPIClient>();
        messages.clear();
        // The version given here, "1.30", is what appears in the refusal message.
        app->on.status.alwaysReturn(makeStatus(features, "1.30"));

        EXPECT_EQ(runSync(c.run(runner())), failed(2));
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Palavox 1.30 does not support " + c.gate->second + ". Update Palavox."});
        // Only the status was asked for, so the gate stops the operation before its own request.
        EXPECT_EQ(app->callLog, std::vector<std::string>{"status"});
    }
}

// The gate is satisfied by its own key with no other feature listed beside it.
TEST_P(GatedOperation, GateAcceptsItsFeatureKeyAlone) {
    const auto& c = GetParam();
    app->on.status.alwaysReturn(makeStatus(std::vector<std::string>{c.gate->first}));
    c.request.script(*app, std::nullopt, 0);

    // Printing the collected messages on failure shows why a refusal happened.
    EXPECT_EQ(runSync(c.run(runner())).exitCode, 0) << testing::PrintToString(messages);
    EXPECT_EQ(c.request.requests(*app), 1u);
}

// Two not-ready answers come first, then success.
TEST_P(EveryOperation, NotReadyAnswersAreWaitedOutOnlyWhereMarked) {
    const auto& c = GetParam();
    appSupportsEverything();
    c.request.script(*app, ClientError::appNotReady(), 2);

    const OperationResult result = runSync(c.run(runner()));

    // A retried operation goes through three requests with two 250 ms sleeps on the virtual clock
    // and prints no message. Otherwise the first not-ready answer ends the operation with exit
    // code 2 and the not-ready message, without sleeping.
    if (c.retried) {
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(messages);
        EXPECT_EQ(c.request.requests(*app), 3u);
        EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(2, 250ms));
        EXPECT_TRUE(messages.empty());
    } else {
        EXPECT_EQ(result, failed(2));
        EXPECT_EQ(c.request.requests(*app), 1u);
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_EQ(messages, std::vector<std::string>{notReadyMessage});
    }
    // The status is read exactly once for a gated operation, even when its request is repeated. It
    // is never read for an ungated one.
    EXPECT_EQ(app->on.status.callCount(), c.gate ? 1u : 0u);
}

// With six not-ready answers scripted, success is never reached. The runner stops after six
// requests and five sleeps, reporting the not-ready message with exit code 2.
TEST_P(RetriedOperation, GivesUpAfterSixAttempts) {
    const auto& c = GetParam();
    appSupportsEverything();
    c.request.script(*app, ClientError::appNotReady(), 6);

    EXPECT_EQ(runSync(c.run(runner())), failed(2));
    EXPECT_EQ(c.request.requests(*app), 6u);
    EXPECT_EQ(clock.sleeps.size(), 5u);
    EXPECT_EQ(messages, std::vector<std::string>{notReadyMessage});
}

// Each kind of error reply maps to its own message and exit code. Each is reported once and is
// never retried, even though the script would succeed on a second request.
TEST_P(EveryOperation, ErrorRepliesAreReportedOnceWithTheirCode) {
    const auto& c = GetParam();
    struct Failure {
        ClientError error;
        std::string message;
        std::int32_t code;
    };
    // An API error shows its status and text with code 1, a retry-later error gets "Try again
    // later." appended with code 75, and a connection failure passes its text through with code 2.
    for (const Failure& f : {Failure{ClientError::api(404, "Not found"), "API error (404): Not found", 1},
                             Failure{ClientError::retryLater("Busy"), "Busy. Try again later.", 75},
                             Failure{ClientError::connectionFailed("gone"), "gone", 2}}) {
        // A fresh fake for each failure, so request counts start from zero.
        app = std::make_shared<FakeAPIClient>();
        messages.clear();
        appSupportsEverything();
        c.request.script(*app, f.error, 1);

        EXPECT_EQ(runSync(c.run(runner())), failed(f.code));
        EXPECT_EQ(messages, std::vector<std::string>{f.message});
        EXPECT_EQ(c.request.requests(*app), 1u);
    }
}

// The gate's own status read is waited out too. Three not-ready answers plus the successful read
// make four status calls and three sleeps.
TEST_P(GatedOperation, GateStatusReadIsRetried) {
    const auto& c = GetParam();
    app->on.status.thenThrow(ClientError::appNotReady(), 3).alwaysReturn(makeStatus(allFeatureKeys));
    c.request.script(*app, std::nullopt, 0);

    EXPECT_EQ(runSync(c.run(runner())).exitCode, 0);
    EXPECT_EQ(app->on.status.callCount(), 4u);
    EXPECT_EQ(clock.sleeps.size(), 3u);
}

// operationCases is evaluated when the suite is instantiated, and each case is named after its
// name field.
INSTANTIATE_TEST_SUITE_P(Operations, EveryOperation, ::testing::ValuesIn(operationCases()), testsupport::caseName);
// Only cases with a gate take part, since the gated tests dereference c.gate.
INSTANTIATE_TEST_SUITE_P(Operations, GatedOperation,
                         ::testing::ValuesIn(operationCasesWhere([](const auto& c) { return c.gate.has_value(); })),
                         testsupport::caseName);
// Only retried cases take part, since the six-attempt limit only applies where not-ready answers
// are waited out.
INSTANTIATE_TEST_SUITE_P(Operations, RetriedOperation,
                         ::testing::ValuesIn(operationCasesWhere([](const auto& c) { return c.retried; })),
                         testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Models

const std::vector<VoiceModel> voiceModels = {
    {"large-3", "Large", "OpenAI", true, true, false},
    {"small", "Small", "OpenAI", false, false, false},
};

// The JSON form lists every model with its keys in alphabetical order. The second flag, which
// filters the text form, makes no difference to it.
TEST_F(OperationTest, SttListJsonCarriesEveryModelWhateverTheFilter) {
    app->on.models.alwaysReturn(voiceModels);
    const std::string json =
        R"([{"id":"large-3","isActive":true,"isCloud":false,"isDownloaded":true,"name":"Large","provider":"OpenAI"},)"
        R"({"id":"small","isActive":false,"isCloud":false,"isDownloaded":false,"name":"Small","provider":"OpenAI"}])";
    EXPECT_EQ(runSync(runner().sttList(true, false)), ok(json));
    EXPECT_EQ(runSync(runner().sttList(true, true)), ok(json));
}

// The text form is compared against modelsText. The second flag and the onTerminal setting pass
// through as its filter and terminal arguments.
TEST_F(OperationTest, SttListTextFollowsTheFilterAndTheTerminalTest) {
    app->on.models.alwaysReturn(voiceModels);
    EXPECT_EQ(runSync(runner().sttList(false, false)), ok(CommandRunner::modelsText(voiceModels, false, false)));
    EXPECT_EQ(runSync(runner().sttList(false, true)), ok(CommandRunner::modelsText(voiceModels, true, false)));
    onTerminal = true;
    EXPECT_EQ(runSync(runner().sttList(false, true)), ok(CommandRunner::modelsText(voiceModels, true, true)));
}

// The id reaches the application and the message exactly as typed, with its capital letter and
// trailing space intact.
TEST_F(OperationTest, SttSelectEchoesTheIdAsPassed) {
    app->on.selectModel.alwaysSucceed();
    EXPECT_EQ(runSync(runner().sttSelect("Large-3 ")), ok("Selected model Large-3 ."));
    EXPECT_EQ(std::get<0>(app->on.selectModel.calls.at(0)), "Large-3 ");
}

// The second argument selects JSON. Its keys come out in alphabetical order, as in the other JSON
// forms.
TEST_F(OperationTest, LlmListTextAndJson) {
    const std::vector<IntelligenceModel> models = {{"c1", "OpenAI", "Mini", true, "gpt", false, true}};
    app->on.aiModels.alwaysReturn(models);
    EXPECT_EQ(runSync(runner().llmList(false, false)), ok(CommandRunner::llmText(models, false, false)));
    EXPECT_EQ(runSync(runner().llmList(true, false)),
              ok(R"([{"id":"c1","isActive":true,"isAvailable":true,"isLocal":false,"modelId":"gpt","name":"Mini",)"
                 R"("provider":"OpenAI"}])"));
}

// ---------------------------------------------------------------------------------------------
// Destinations, prompts, replacements

TEST_F(OperationTest, DestinationsListJsonEscapesSlashes) {
    // The JSON form escapes each slash as \/. The text form is one tab-separated line of id, kind,
    // name and detail, with the slashes as they are.
    appSupportsEverything();
    app->on.destinations.alwaysReturn(std::vector<Destination>{{"d1", "dropbox", "Dropbox", "/Apps/Palavox"}});
    EXPECT_EQ(runSync(runner().destinationsList(true)),
              ok(R"([{"detail":"\/Apps\/Palavox","id":"d1","kind":"dropbox","name":"Dropbox"}])"));
    EXPECT_EQ(runSync(runner().destinationsList(false)), ok("d1\tdropbox\tDropbox\t/Apps/Palavox"));
}

// The scope argument is handed to the application unchanged, and the reply is printed as it comes:
// the returned prompt's scope differs from the one asked for and is still shown.
TEST_F(OperationTest, PromptsListPassesTheScopeThrough) {
    appSupportsEverything();
    const std::vector<Prompt> prompts = {{"p1", "Notes", "body", "summarization", true}};
    app->on.prompts.alwaysReturn(prompts);

    // Plain line: id, scope, built-in flag and title, separated by tabs.
    EXPECT_EQ(runSync(runner().promptsList(std::nullopt, false)), ok("p1\tsummarization\ttrue\tNotes"));
    EXPECT_EQ(runSync(runner().promptsList(OptText("Dictation"), true)),
              ok(R"([{"body":"body","id":"p1","isBuiltIn":true,"scope":"summarization","title":"Notes"}])"));
    // ASSERT rather than EXPECT, so that calls[1] is never read when only one call was made.
    ASSERT_EQ(app->on.prompts.callCount(), 2u);
    EXPECT_EQ(std::get<0>(app->on.prompts.calls[0]), std::nullopt);
    EXPECT_EQ(std::get<0>(app->on.prompts.calls[1]), OptText("Dictation"));
}

// The printed line uses the id and title from the reply, separated by two spaces, not the title
// that was sent.
TEST_F(OperationTest, PromptAddSendsItsArgumentsAndShowsIdAndTitle) {
    appSupportsEverything();
    app->on.createPrompt.alwaysReturn(Prompt{"p9", "Shown title", "b", "dictation", false});

    EXPECT_EQ(runSync(runner().promptAdd("Title", "Body\n", "dictation", false)), ok("p9  Shown title"));
    // The body is sent with its trailing newline intact.
    EXPECT_EQ(app->on.createPrompt.calls.at(0), std::make_tuple("Title", "Body\n", "dictation"));
    // The JSON form likewise shows the reply, not the arguments, which differ here.
    EXPECT_EQ(runSync(runner().promptAdd("Title", "Body", "x", true)),
              ok(R"({"body":"b","id":"p9","isBuiltIn":false,"scope":"dictation","title":"Shown title"})"));
}

// An absent title or body is sent as absent, while an empty body stays an empty string rather than
// becoming absent.
TEST_F(OperationTest, PromptEditPassesAbsentFieldsAsAbsent) {
    appSupportsEverything();
    app->on.updatePrompt.alwaysReturn(Prompt{"p1", "Kept", "b", "summarization", false});

    EXPECT_EQ(runSync(runner().promptEdit("p1", std::nullopt, std::nullopt, false)), ok("p1  Kept"));
    EXPECT_EQ(runSync(runner().promptEdit("p1", OptText("T"), OptText(""), false)), ok("p1  Kept"));
    EXPECT_EQ(app->on.updatePrompt.calls.at(0), std::make_tuple(std::string("p1"), OptText(), OptText()));
    EXPECT_EQ(app->on.updatePrompt.calls.at(1), std::make_tuple(std::string("p1"), OptText("T"), OptText("")));
}

// Each removal prints nothing and exits 0, with no message. The transcript delete succeeds here
// because its confirmation flag is true.
TEST_F(OperationTest, RemovalsPrintNothing) {
    appSupportsEverything();
    app->on.deletePrompt.alwaysSucceed();
    app->on.deleteReplacement.alwaysSucceed();
    app->on.deleteTranscription.alwaysSucceed();
    app->on.deleteSummary.alwaysSucceed();

    EXPECT_EQ(runSync(runner().promptRemove("p1")), ok(""));
    EXPECT_EQ(runSync(runner().replacementRemove("r1")), ok(""));
    EXPECT_EQ(runSync(runner().transcriptDelete("t1", true)), ok(""));
    EXPECT_EQ(runSync(runner().summaryDelete("s1")), ok(""));
    EXPECT_EQ(std::get<0>(app->on.deletePrompt.calls.at(0)), "p1");
    EXPECT_EQ(std::get<0>(app->on.deleteReplacement.calls.at(0)), "r1");
    EXPECT_EQ(std::get<0>(app->on.deleteTranscription.calls.at(0)), "t1");
    EXPECT_EQ(std::get<0>(app->on.deleteSummary.calls.at(0)), "s1");
    EXPECT_TRUE(messages.empty());
}

// The text form opens with the case-sensitivity line and then lists one tab-separated row per
// replacement.
TEST_F(OperationTest, ReplacementsListAndAdd) {
    appSupportsEverything();
    app->on.replacements.alwaysReturn(ReplacementList{true, {{"r1", "teh", "the"}}});
    app->on.addReplacement.alwaysReturn(Replacement{"r2", "k8s", "Kubernetes"});

    EXPECT_EQ(runSync(runner().replacementsList(false)), ok("case-sensitive: on\nr1\tteh\tthe"));
    EXPECT_EQ(runSync(runner().replacementsList(true)),
              ok(R"({"caseSensitive":true,"items":[{"id":"r1","original":"teh","replacement":"the"}]})"));
    // The printed line comes from the reply ("k8s -> Kubernetes"), while the request carries the
    // arguments as typed ("k 8 s", "K").
    EXPECT_EQ(runSync(runner().replacementAdd("k 8 s", "K", false)), ok("r2  k8s -> Kubernetes"));
    EXPECT_EQ(app->on.addReplacement.calls.at(0), std::make_tuple("k 8 s", "K"));
    EXPECT_EQ(runSync(runner().replacementAdd("k8s", "Kubernetes", true)),
              ok(R"({"id":"r2","original":"k8s","replacement":"Kubernetes"})"));
}

// The printed setting is the value the application returned. Asking for true while the reply says
// false prints "off".
TEST_F(OperationTest, CaseSensitivityShowsWhatTheApplicationSettledOn) {
    appSupportsEverything();
    app->on.setReplacementsCaseSensitive.thenReturn(false).thenReturn(true);

    EXPECT_EQ(runSync(runner().replacementsCaseSensitive(true)), ok("case-sensitive: off"));
    EXPECT_EQ(runSync(runner().replacementsCaseSensitive(false)), ok("case-sensitive: on"));
    EXPECT_EQ(std::get<0>(app->on.setReplacementsCaseSensitive.calls.at(0)), true);
    EXPECT_EQ(std::get<0>(app->on.setReplacementsCaseSensitive.calls.at(1)), false);
}

// ---------------------------------------------------------------------------------------------
// History

std::vector<TranscriptionSummaryRow> threeRows() {
    // Dates are a day apart. The third row has no duration and a different category. A duration of
    // 1000 is printed as 0:01 in the plain line.
    return {{"t1", "One", "2024-05-01T22:30:00Z", "m", 1000, "meeting", true},
            {"t2", "Two", "2024-05-02T22:30:00Z", "m", 2000, "meeting", true},
            {"t3", "Three", "2024-05-03T22:30:00Z", "m", std::nullopt, "import", false}};
}

// Fields: the limit passed to history, and how many leading rows of threeRows should remain.
struct LimitCase {
    std::string name;
    std::optional<std::int64_t> limit;
    std::size_t kept;
};

class HistoryLimit : public OperationTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HistoryLimit, KeepsTheFirstRowsInReplyOrder) {
    const auto& c = GetParam();
    app->on.transcriptions.alwaysReturn(threeRows());
    const auto all = threeRows();
    // The expected rows are the first `kept` rows, in the order the application returned them.
    const std::vector<TranscriptionSummaryRow> kept(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.kept));

    EXPECT_EQ(runSync(runner().history(c.limit, false, false)),
              ok(CommandRunner::historyText(kept, false, date::locate_zone("Europe/Berlin"))));
    const OperationResult json = runSync(runner().history(c.limit, true, false));
    EXPECT_EQ(json.exitCode, 0);
    // The JSON form holds the same number of rows as the text form.
    EXPECT_EQ(nlohmann::json::parse(json.output).size(), c.kept);
}

// A limit of zero or below, down to the lowest int64, keeps nothing. The highest int64 keeps all
// three rows, just as no limit does.
INSTANTIATE_TEST_SUITE_P(Limits, HistoryLimit,
                         ::testing::Values(LimitCase{"None", std::nullopt, 3}, LimitCase{"Two", 2, 2},
                                           LimitCase{"MoreThanThereAre", 10, 3}, LimitCase{"Zero", 0, 0},
                                           LimitCase{"Negative", -3, 0},
                                           LimitCase{"Lowest", std::numeric_limits<std::int64_t>::min(), 0},
                                           LimitCase{"Highest", std::numeric_limits<std::int64_t>::max(), 3}),
                         testsupport::caseName);

// When a limit leaves nothing, each form prints its empty wording with exit code 0.
TEST_F(OperationTest, HistoryWithANegativeLimitPrintsTheEmptyForms) {
    app->on.transcriptions.alwaysReturn(threeRows());
    EXPECT_EQ(runSync(runner().history(-3, false, false)), ok("No transcriptions found."));
    EXPECT_EQ(runSync(runner().history(-3, true, false)), ok("[]"));
}

// The unfiltered history is ungated: the only call made is the transcriptions request.
TEST_F(OperationTest, HistoryWithoutTheFilterReadsNoStatus) {
    app->on.transcriptions.alwaysReturn(threeRows());
    // Plain line: id, date as stored, duration, name. The one-row limit keeps only t1.
    EXPECT_EQ(runSync(runner().history(1, false, false)), ok("t1\t2024-05-01T22:30:00Z\t0:01\tOne"));
    EXPECT_EQ(app->callLog, std::vector<std::string>{"transcriptions"});
}

// Asking for untranscribed recordings reads the status for the gate, then requests the filtered
// list with transcribed set to false.
TEST_F(OperationTest, HistoryOfUntranscribedRecordingsAsksForTranscribedFalse) {
    appSupportsEverything();
    app->on.transcriptionsFiltered.alwaysReturn(std::vector<TranscriptionSummaryRow>{threeRows()[2]});
    onTerminal = true;

    EXPECT_EQ(runSync(runner().history(std::nullopt, false, true)),
              ok(CommandRunner::historyText({threeRows()[2]}, true, date::locate_zone("Europe/Berlin"))));
    EXPECT_EQ(app->callLog, (std::vector<std::string>{"status", "transcriptionsFiltered"}));
    EXPECT_EQ(std::get<0>(app->on.transcriptionsFiltered.calls.at(0)), false);
}

// With a terminal, dates are shown in the runner's zone, so t1 appears under 2 May.
TEST_F(OperationTest, HistoryTableShowsDatesInTheRunnersZone) {
    app->on.transcriptions.alwaysReturn(threeRows());
    onTerminal = true;
    const std::string text = runSync(runner().history(1, false, false)).output;
    EXPECT_NE(text.find("2024-05-02 00:30"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// Transcripts

TEST_F(OperationTest, ReadPrintsThePlainTextOfTheTranscript) {
    // Two segments, only the first with a speaker.
    TranscriptionDetail transcript;
    transcript.id = "t1";
    transcript.segments = {{"s1", 0, 1000, "Hello.", PalavoxAPI::Speaker{"a", "Ana"}},
                           {"s2", 1000, 2000, "Bye.", std::nullopt}};
    app->on.transcription.alwaysReturn(transcript);

    // The output is exactly the plain-text formatter's rendering of the returned transcript.
    EXPECT_EQ(runSync(runner().read("t1")), ok(PalavoxAPI::Formatters::plainText(transcript)));
    // The id is sent as a present optional. Leaving it absent asks for the most recent recording,
    // as SummaryListWithoutIdUsesTheMostRecentRecording shows.
    EXPECT_EQ(std::get<0>(app->on.transcription.calls.at(0)), OptText("t1"));
}

// Without confirmation the delete stops before any call, including the status read its gate would
// otherwise need, and exits with code 1.
TEST_F(OperationTest, UnconfirmedDeleteSendsNothingAtAll) {
    EXPECT_EQ(runSync(runner().transcriptDelete("t1", false)), failed(1));
    EXPECT_EQ(messages, std::vector<std::string>{"Deleting a recording is permanent. Pass --yes to confirm."});
    EXPECT_TRUE(app->callLog.empty());
}

// The text form shows the name the application stored, not the one asked for.
TEST_F(OperationTest, RenameShowsTheNewNameOrTheRow) {
    appSupportsEverything();
    app->on.renameTranscription.alwaysReturn(
        TranscriptionSummaryRow{"t1", "As stored", "2024-05-01T22:30:00Z", "m", std::nullopt, "url", std::nullopt});

    EXPECT_EQ(runSync(runner().transcriptRename("t1", "New  title", false)), ok("As stored"));
    // The requested name is sent unchanged, with its double space intact.
    EXPECT_EQ(app->on.renameTranscription.calls.at(0), std::make_tuple("t1", "New  title"));
    // Fields that are nullopt in the reply are left out of the JSON entirely rather than written
    // as null.
    EXPECT_EQ(runSync(runner().transcriptRename("t1", "x", true)),
              ok(R"({"category":"url","date":"2024-05-01T22:30:00Z","id":"t1","modified":"m","name":"As stored"})"));
}

// ---------------------------------------------------------------------------------------------
// Summaries

std::vector<SummaryEntry> summaries(std::size_t count) {
    // Ids follow the pattern s<n>-uuid and dates 2024-05-0<n>, so the dates are only well formed
    // for counts up to 9.
    std::vector<SummaryEntry> entries;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back({"s" + n + "-uuid", "2024-05-0" + n + "T10:00:00Z", "Prompt " + n, "GPT", "Text " + n});
    }
    return entries;
}

// With no entries, the operation exits with code 1 and the message repeats the id as given, spaces
// included.
TEST_F(OperationTest, SummaryWithoutEntriesFails) {
    app->on.summaries.alwaysReturn(std::vector<SummaryEntry>{});
    EXPECT_EQ(runSync(runner().summary("t 1")), failed(1));
    EXPECT_EQ(messages, std::vector<std::string>{"No summaries for t 1"});
}

// A single entry prints its text alone and adds no message.
TEST_F(OperationTest, SummaryWithOneEntryPrintsItsText) {
    app->on.summaries.alwaysReturn(summaries(1));
    EXPECT_EQ(runSync(runner().summary("t1")), ok("Text 1"));
    EXPECT_EQ(std::get<0>(app->on.summaries.calls.at(0)), "t1");
    EXPECT_TRUE(messages.empty());
}

// Several entries print the list and add a note giving their count and how to pick one.
TEST_F(OperationTest, SummaryWithSeveralEntriesListsThemWithANote) {
    app->on.summaries.alwaysReturn(summaries(3));
    onTerminal = true;
    EXPECT_EQ(runSync(runner().summary("t1")),
              ok(CommandRunner::summaryListText(summaries(3), true, date::locate_zone("Europe/Berlin"))));
    EXPECT_EQ(messages, std::vector<std::string>{"3 summaries \u2014 use --id <uuid-prefix> to print one"});
}

// Each row holds id, date and prompt, separated by tabs. The second, empty reply prints "No
// summaries found." and still exits 0.
TEST_F(OperationTest, SummaryListOfAGivenRecording) {
    app->on.summaries.thenReturn(summaries(2)).thenReturn({});
    EXPECT_EQ(runSync(runner().summaryList(OptText("t1"))),
              ok("s1-uuid\t2024-05-01T10:00:00Z\tPrompt 1\ns2-uuid\t2024-05-02T10:00:00Z\tPrompt 2"));
    EXPECT_EQ(runSync(runner().summaryList(OptText("t1"))), ok("No summaries found."));
    EXPECT_EQ(app->callLog, (std::vector<std::string>{"summaries", "summaries"}));
}

// Without an id, the most recent transcription is requested with an absent id, and its id is used
// for the summaries request.
TEST_F(OperationTest, SummaryListWithoutIdUsesTheMostRecentRecording) {
    TranscriptionDetail latest;
    latest.id = "latest-id";
    app->on.transcription.alwaysReturn(latest);
    app->on.summaries.alwaysReturn(summaries(1));

    EXPECT_EQ(runSync(runner().summaryList(std::nullopt)).exitCode, 0);
    EXPECT_EQ(std::get<0>(app->on.transcription.calls.at(0)), std::nullopt);
    EXPECT_EQ(std::get<0>(app->on.summaries.calls.at(0)), "latest-id");
}

// A not-ready answer at any step restarts the whole sequence from the transcription request. The
// trace is: transcription fails; transcription, summaries fails; transcription, summaries fails;
// transcription, summaries succeeds. That makes three sleeps, and "S2" then matches s2-uuid.
TEST_F(OperationTest, NotReadyInTheSequenceStartsItAgainFromTheFirstCall) {
    TranscriptionDetail latest;
    latest.id = "latest-id";
    app->on.transcription.thenThrow(ClientError::appNotReady()).alwaysReturn(latest);
    app->on.summaries.thenThrow(ClientError::appNotReady(), 2).alwaysReturn(summaries(2));

    // The prefix is matched regardless of case.
    EXPECT_EQ(runSync(runner().summaryById(std::nullopt, "S2")), ok("Text 2"));
    EXPECT_EQ(app->callLog, (std::vector<std::string>{"transcription", "transcription", "summaries", "transcription",
                                                      "summaries", "transcription", "summaries"}));
    EXPECT_EQ(clock.sleeps.size(), 3u);
}

// The retry limit counts whole sequences, not calls. Attempts one to three each end at the failing
// transcription (3 calls), and attempts four to six each make a transcription and a summaries call
// (6 calls), giving 9 calls.
TEST_F(OperationTest, SequenceRetryCountsOnceForTheWholeSequence) {
    app->on.transcription.thenThrow(ClientError::appNotReady(), 3).alwaysReturn(TranscriptionDetail{});
    app->on.summaries.alwaysThrow(ClientError::appNotReady());

    EXPECT_EQ(runSync(runner().summaryList(std::nullopt)), failed(2));
    EXPECT_EQ(app->on.transcription.callCount() + app->on.summaries.callCount(), 9u);  // 6 attempts
    EXPECT_EQ(clock.sleeps.size(), 5u);
}

// Two ids share the prefix "3f2", and one id shares nothing with them.
TEST_F(OperationTest, SummaryByIdMatchesThePrefix) {
    const std::vector<SummaryEntry> entries = {{"3f2a-1", "2024-05-01T10:00:00Z", {}, {}, "First"},
                                               {"3f2b-2", "2024-05-01T10:00:00Z", {}, {}, "Second"},
                                               {"aa", "2024-05-01T10:00:00Z", {}, {}, "Third"}};
    app->on.summaries.alwaysReturn(entries);

    // "3F2B" matches only 3f2b-2, ignoring case, and its text is printed with no message.
    EXPECT_EQ(runSync(runner().summaryById(OptText("t1"), "3F2B")), ok("Second"));
    EXPECT_TRUE(messages.empty());

    // No match and an ambiguous prefix: the match helper's own words, exit code 1.
    for (const std::string prefix : {"3f2", "zz"}) {
        SCOPED_TRACE(prefix);
        std::string expected;
        try {
            // The expected message is whatever the match helper throws for this prefix, so the
            // test follows its wording.
            PalavoxAPI::matchSummary(entries, prefix);
        } catch (const PalavoxAPI::SummaryMatchError& error) {
            expected = error.description();
        }
        // Both prefixes must throw. Otherwise the expected message would be empty and the
        // comparison below would mean nothing.
        ASSERT_FALSE(expected.empty());
        // The messages are cleared for each prefix, so exactly one message is expected per run.
        messages.clear();
        EXPECT_EQ(runSync(runner().summaryById(OptText("t1"), prefix)), failed(1));
        EXPECT_EQ(messages, std::vector<std::string>{expected});
    }
}

}  // namespace
