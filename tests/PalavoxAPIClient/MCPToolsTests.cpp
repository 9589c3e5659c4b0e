// SPDX-License-Identifier: Apache-2.0
// The MCP tools as an assistant calls them: one "tools/call" line in, the reply out, against a
// scripted client. Result texts, error results, JSON-RPC argument errors, feature gates, job
// loops on a virtual clock, and which requests reach the application.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include "support/FakeAPIClient.h"
#include "support/FeatureKeys.h"
#include "support/JobRecords.h"
#include "support/MCPToolNames.h"
#include "support/NamedCase.h"
#include "support/RunSync.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::Bytes;
using PalavoxAPI::ClientError;
using PalavoxAPI::Destination;
using PalavoxAPI::FileReadError;
using PalavoxAPI::IntelligenceModel;
using PalavoxAPI::JobAccepted;
using PalavoxAPI::JobSegment;
using PalavoxAPI::JobStatus;
using PalavoxAPI::MCPServer;
using PalavoxAPI::Prompt;
using PalavoxAPI::Replacement;
using PalavoxAPI::ReplacementList;
using PalavoxAPI::Segment;
using PalavoxAPI::SendJobStatus;
using PalavoxAPI::Speaker;
using PalavoxAPI::SummaryEntry;
using PalavoxAPI::SummaryJobStatus;
using PalavoxAPI::TranscriptionDetail;
using PalavoxAPI::TranscriptionSummaryRow;
using PalavoxAPI::VoiceModel;
using testsupport::FakeAPIClient;
using namespace testsupport::jobrecords;
using testsupport::allFeatureKeys;
using testsupport::makeStatus;
using testsupport::runSync;
using testsupport::VirtualClock;
using testsupport::operator<<;
using JSON = nlohmann::ordered_json;
using Log = std::vector<std::string>;

// The cliOutcome message of the application's "not ready yet" answer.
const std::string appNotReadyText = "Palavox is still starting. Try again in a moment.";

// What the assistant sees: a JSON-RPC error (code and message) or a tool result (text, isError).
struct Reply {
    // Set only when the reply carried a JSON-RPC "error" member. Then text holds that error's
    // message and isError stays false. When it is empty, the reply was a tool result and text is
    // that result's single text item.
    std::optional<int> errorCode;
    std::string text;  // the error message or the result text
    // Copied from result.isError. Tool-level failures such as a missing file, a refused delete or
    // an API error come back as ordinary results with this flag set, not as JSON-RPC errors.
    bool isError = false;
};

// Used in gtest failure messages (the `<< reply` after expectations), so a failure shows which
// shape came back. Examples are "error -32602: Missing required argument: path" or "isError:
// Summary failed.".
std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    if (reply.errorCode) return out << "error " << *reply.errorCode << ": " << reply.text;
    return out << (reply.isError ? "isError: " : "result: ") << reply.text;
}

// Builds the acceptance of a started job in status "pending" with a fixed location. The id is what
// later status polls are expected to carry, as the tests that check jobStatus, summaryJobStatus
// and sendJobStatus calls against "job-7", "sum-1" or "send-1" show.
JobAccepted accepted(std::string id) { return {std::move(id), "pending", "/api/v1/jobs/x"}; }

// A script that starts summary sum-1 and answers its one status call with `job`.
std::function<void(FakeAPIClient&)> summaryEndingAs(PalavoxAPI::SummaryJobStatus job) {
    // The lambda captures the status by value, so the script stays valid after this helper
    // returns. Only one status answer is scripted, so it suits cases where the first poll already
    // ends the job loop; their logs hold a single summaryJobStatus.
    return [job](FakeAPIClient& f) {
        f.on.startSummary.thenReturn(accepted("sum-1"));
        f.on.summaryJobStatus.thenReturn(job);
    };
}

// Two speakers, times in milliseconds; the second segment has nobody named.
JobStatus doneWithSegments() {
    // Starts from the jobrecords record for status "done" and fills in the fields the format
    // renderers read: stage, progress, text and segments.
    JobStatus done = job("done");
    done.stage = "transcribing";
    done.progress = 1.0;
    // The slash lets the json format case show that slashes are escaped in JSON output
    // ("Bye\/now."), while the txt, srt, vtt and md outputs keep it as is.
    done.text = "Hi there. Bye/now.";
    // Worked times: 62250 ms is 1 min 2.250 s, which srt writes as 00:01:02,250 and vtt as
    // 00:01:02.250. md writes only the start, as minutes:seconds, so 1500 ms shows as [0:01]. The
    // nullopt speaker gives a line with no "Name: " or "**Name**" prefix.
    done.segments = std::vector<JobSegment>{{0, 1500, "Hi there.", "Maya"}, {1500, 62250, "Bye/now.", std::nullopt}};
    return done;
}

// Every row shares the same dates, duration 36500 and category "meeting", and its name is "Name "
// + id. A nullopt `transcribed` makes the row's JSON leave out isTranscribed altogether;
// rowJSON(id, "") models that.
TranscriptionSummaryRow row(std::string id, std::optional<bool> transcribed = true) {
    return TranscriptionSummaryRow{id,        "Name " + id, "2025-05-12T09:30:00Z", "2025-05-12T10:05:12Z", 36500,
                                   "meeting", transcribed};
}

// Covers the three states of isTranscribed in a fixed order: true, absent, false. The limit cases
// depend on this order, since limit 1 gives only r1 and limit 2.0 gives r1 and r2.
std::vector<TranscriptionSummaryRow> threeRows() { return {row("r1"), row("r2", std::nullopt), row("r3", false)}; }

// The title defaults to "Meeting notes". Passing nullopt makes the list_summaries output leave out
// promptTitle, as entry S1 shows.
SummaryEntry summaryEntry(std::string id, std::string text, std::optional<std::string> title = "Meeting notes") {
    return SummaryEntry{std::move(id), "2025-05-12T10:06:00Z", std::move(title), "GPT-4.1 mini", std::move(text)};
}

// A user prompt that is not built in and has no icon or icon colour. Those two absent fields do
// not appear in its JSON, unlike the built-in p1 in promptsAsJSON.
Prompt prompt(std::string id, std::string scope = "summarization") {
    return Prompt{std::move(id), "Action items", "List them.", std::move(scope), false, std::nullopt, std::nullopt};
}

// ---------------------------------------------------------------------------------------------
// Fixture: a server over the fake client, with a virtual clock and an in-memory file reader.

struct ToolsFixture : ::testing::Test {
    // Shared between the server and the test. Cases script its answers before the call and read
    // its callLog, per-method calls and callCount() afterwards.
    std::shared_ptr<FakeAPIClient> fake = std::make_shared<FakeAPIClient>();
    // Records each requested sleep instead of waiting, so poll loops finish at once. Tests read
    // clock.sleeps (each duration) and clock.slept() (their total). It is one clock per fixture,
    // so sleeps add up across calls in one test.
    VirtualClock clock;
    // Backs the injected file reader below. Keys are matched exactly, so "~/talk.m4a" is not found
    // and "relative/clip.wav" is found without any resolving. Tests may add entries before
    // calling, as the trailing-slash test does with "/media/dir/".
    std::map<std::string, Bytes> files = {{"/media/talk.m4a", Bytes{'a', 'b', 'c'}}, {"relative/clip.wav", Bytes{'x'}}};
    // The third argument replaces the server's own file reader. An unknown path throws
    // FileReadError, whose message follows "Could not read <path>: " in the error result.
    // withTimekeeper hands the server the virtual clock, so its poll sleeps are recorded, not
    // waited.
    MCPServer server = MCPServer(fake, "1.39", [this](const std::string& path) {
                           const auto found = files.find(path);
                           if (found == files.end()) throw FileReadError("No such file or directory");
                           return found->second;
                       }).withTimekeeper(clock.timekeeper());

    // By default the application reports every feature key, so gated tools pass their gate. Tests
    // that need another status script it themselves.
    void SetUp() override { fake->on.status.alwaysReturn(makeStatus(allFeatureKeys)); }

    // Wraps the tool name and arguments in a complete JSON-RPC "tools/call" request with id 1. It
    // drives server.handle to completion with runSync and turns the reply line into a Reply.
    // Arguments default to an empty object, which is how "{}" cases reach the tool.
    Reply call(const std::string& tool, const JSON& arguments = JSON::object()) {
        const JSON request = {{"jsonrpc", "2.0"},
                              {"id", 1},
                              {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", arguments}}}};
        // handle yields an optional line. An empty one means the server produced no reply, which
        // this helper counts as a test failure.
        const auto line = runSync(server.handle(request.dump()));
        if (!line) {
            ADD_FAILURE() << "no reply to " << tool;
            // ADD_FAILURE records the failure without aborting. The empty Reply returned lets the
            // caller's own expectations still run and report too.
            return {};
        }
        const JSON reply = JSON::parse(*line);
        // JSON-RPC errors carry code and message under "error". They are mapped with isError
        // false, so a Reply can tell them apart from isError tool results.
        if (reply.contains("error")) return {reply["error"]["code"].get<int>(), reply["error"]["message"], false};
        const JSON& result = reply.at("result");
        // A tool result is expected to hold exactly one content item of type "text". These are
        // EXPECT checks, so the text is still read below and compared by the caller.
        EXPECT_EQ(result["content"].size(), 1u) << *line;
        EXPECT_EQ(result["content"][0]["type"], "text") << *line;
        return {std::nullopt, result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
    }
};

// A successful tool result: neither a JSON-RPC error nor isError, and exactly this text.
void expectResult(const Reply& reply, const std::string& text) {
    EXPECT_FALSE(reply.errorCode) << reply;
    EXPECT_FALSE(reply.isError) << reply;
    EXPECT_EQ(reply.text, text);
}

// A tool-level failure: no JSON-RPC error code, isError set, and exactly this message as the
// result text.
void expectErrorResult(const Reply& reply, const std::string& text) {
    EXPECT_FALSE(reply.errorCode) << reply;
    EXPECT_TRUE(reply.isError) << reply;
    EXPECT_EQ(reply.text, text);
}

// ---------------------------------------------------------------------------------------------
// Calls refused before anything reaches the application

struct RefusalCase {
    // Used as the gtest parameter name through testsupport::caseName, so each name must be unique
    // within the suite.
    std::string name;
    std::string tool;
    // Kept as raw JSON text and parsed in the test, so a case can hold null, numbers, floats and
    // strings in any argument.
    std::string arguments;               // JSON text
    std::optional<std::string> missing;  // a JSON-RPC "Missing required argument" for this key...
    // Left as "" in cases where `missing` is set, since the test reads only one of the two.
    std::string errorResult;             // ...or else this isError text
};

// A parameterised suite over ToolsFixture: each instance gets a fresh fake, clock and server.
class Refusal : public ToolsFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Each case must be rejected with nothing sent to the application. The empty log also rules out
// the status read a gated tool makes, which shows argument checks and the file read run before any
// gate. -32602 is the JSON-RPC code for invalid params.
TEST_P(Refusal, SendsNothing) {
    const RefusalCase& c = GetParam();
    const Reply reply = call(c.tool, JSON::parse(c.arguments));
    if (c.missing) {
        EXPECT_EQ(reply.errorCode, -32602) << reply;
        EXPECT_EQ(reply.text, "Missing required argument: " + *c.missing);
    } else {
        expectErrorResult(reply, c.errorResult);
    }
    // The fixture's status is scripted to succeed, so an empty log here can only come from the
    // tool never reaching the gate.
    EXPECT_EQ(fake->callLog, Log{}) << "not even the status read of a gate";
}

// Shared by the persist cases. A text "false", the number 0 and null are all refused, so only a
// JSON boolean counts.
const std::string persistNotBool = "Argument \"persist\" must be a boolean (true or false).";
// Format matching is case-sensitive: "TXT" is refused although "txt" is valid, and the message
// quotes the value as it was given.
const std::string invalidFormat = "Invalid format \"TXT\". Valid formats: txt, srt, vtt, json, md.";
// Given for a missing confirm and for confirm false, 1, "true" or null. Only the JSON literal true
// lets delete_transcription proceed.
const std::string refuseDelete =
    "Deleting a recording is permanent and cannot be undone. Pass confirm: true to proceed.";

// What counts as missing: an absent key, an empty string or a non-string value (id 42, id null,
// replacement 5 or null) each give "Missing required argument". A replacement of "" is accepted
// elsewhere, while an empty original is not. When several required arguments are absent, the first
// one the tool checks is reported: path before format, id before title, title before body. An
// unreadable file is also a refusal, because the read happens before any request.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Refusal,
    ::testing::Values(
        RefusalCase{"fileWithoutPath", "transcribe_file", "{}", "path", ""},
        RefusalCase{"fileEmptyPath", "transcribe_file", R"({"path":""})", "path", ""},
        RefusalCase{"filePersistText", "transcribe_file", R"({"path":"/media/talk.m4a","persist":"false"})",
                    std::nullopt, persistNotBool},
        RefusalCase{"filePersistZero", "transcribe_file", R"({"path":"/media/talk.m4a","persist":0})", std::nullopt,
                    persistNotBool},
        RefusalCase{"fileFormatUpperCase", "transcribe_file", R"({"path":"/media/talk.m4a","format":"TXT"})",
                    std::nullopt, invalidFormat},
        // Argument order: the path is tested before the format.
        RefusalCase{"fileFormatBeforePath", "transcribe_file", R"({"format":"TXT"})", "path", ""},
        RefusalCase{"fileMissing", "transcribe_file", R"({"path":"/no/such.m4a"})", std::nullopt,
                    "Could not read /no/such.m4a: No such file or directory"},
        RefusalCase{"fileTildeNotExpanded", "transcribe_file", R"({"path":"~/talk.m4a"})", std::nullopt,
                    "Could not read ~/talk.m4a: No such file or directory"},
        RefusalCase{"urlWithoutURL", "transcribe_url", R"({"model":"m"})", "url", ""},
        RefusalCase{"urlPersistNull", "transcribe_url", R"({"url":"https://x","persist":null})", std::nullopt,
                    persistNotBool},
        RefusalCase{"urlBadFormat", "transcribe_url", R"({"url":"https://x","format":"TXT"})", std::nullopt,
                    invalidFormat},
        RefusalCase{"existingIdNumber", "transcribe_existing", R"({"id":42})", "id", ""},
        RefusalCase{"existingForceText", "transcribe_existing", R"({"id":"r1","force":"true"})", std::nullopt,
                    "Argument \"force\" must be a boolean (true or false)."},
        RefusalCase{"existingBadFormat", "transcribe_existing", R"({"id":"r1","format":"pdf"})", std::nullopt,
                    "Invalid format \"pdf\". Valid formats: txt, srt, vtt, json, md."},
        RefusalCase{"renameWithoutTitle", "rename_transcription", R"({"id":"r1"})", "title", ""},
        RefusalCase{"renameIdFirst", "rename_transcription", R"({"title":""})", "id", ""},
        RefusalCase{"listTranscribedText", "list_transcriptions", R"({"transcribed":"yes"})", std::nullopt,
                    "Argument \"transcribed\" must be a boolean (true or false)."},
        RefusalCase{"listTranscribedNull", "list_transcriptions", R"({"limit":3,"transcribed":null})", std::nullopt,
                    "Argument \"transcribed\" must be a boolean (true or false)."},
        RefusalCase{"listTranscribedOne", "list_transcriptions", R"({"transcribed":1})", std::nullopt,
                    "Argument \"transcribed\" must be a boolean (true or false)."},
        RefusalCase{"readWithoutId", "read_transcription", "{}", "id", ""},
        RefusalCase{"deleteWithoutId", "delete_transcription", R"({"confirm":true})", "id", ""},
        RefusalCase{"deleteWithoutConfirm", "delete_transcription", R"({"id":"r1"})", std::nullopt, refuseDelete},
        RefusalCase{"deleteConfirmFalse", "delete_transcription", R"({"id":"r1","confirm":false})", std::nullopt,
                    refuseDelete},
        RefusalCase{"deleteConfirmOne", "delete_transcription", R"({"id":"r1","confirm":1})", std::nullopt,
                    refuseDelete},
        RefusalCase{"deleteConfirmText", "delete_transcription", R"({"id":"r1","confirm":"true"})", std::nullopt,
                    refuseDelete},
        RefusalCase{"deleteConfirmNull", "delete_transcription", R"({"id":"r1","confirm":null})", std::nullopt,
                    refuseDelete},
        RefusalCase{"selectModelWithoutId", "select_stt_model", R"({"id":""})", "id", ""},
        RefusalCase{"summarizeWithoutId", "summarize_transcription", R"({"prompt_id":"p"})", "id", ""},
        RefusalCase{"getSummaryWithoutId", "get_summary", R"({"summary_id":"a"})", "id", ""},
        RefusalCase{"listSummariesWithoutId", "list_summaries", R"({"id":null})", "id", ""},
        RefusalCase{"deleteSummaryWithoutId", "delete_summary", "{}", "id", ""},
        RefusalCase{"sendWithoutDestination", "send_transcription", R"({"id":"r1"})", "destination", ""},
        RefusalCase{"sendDestinationEmpty", "send_transcription", R"({"id":"r1","destination":""})", "destination", ""},
        RefusalCase{"createWithoutBody", "create_prompt", R"({"title":"t"})", "body", ""},
        RefusalCase{"createTitleFirst", "create_prompt", R"({"body":"b"})", "title", ""},
        RefusalCase{"updateWithoutId", "update_prompt", R"({"title":"t"})", "id", ""},
        RefusalCase{"deletePromptWithoutId", "delete_prompt", "{}", "id", ""},
        RefusalCase{"addWithoutReplacement", "add_replacement", R"({"original":"teh"})", "replacement", ""},
        RefusalCase{"addReplacementNull", "add_replacement", R"({"original":"teh","replacement":null})", "replacement",
                    ""},
        RefusalCase{"addReplacementNumber", "add_replacement", R"({"original":"teh","replacement":5})", "replacement",
                    ""},
        RefusalCase{"addOriginalEmpty", "add_replacement", R"({"original":"","replacement":"the"})", "original", ""},
        RefusalCase{"deleteReplacementWithoutId", "delete_replacement", "{}", "id", ""}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Feature gates: a missing key refuses with the application's version and the tool's label

struct GateCase {
    // The tool's name. It is also the gtest parameter name and what operator<< prints.
    std::string tool;
    // Arguments that pass the tool's own checks, so any refusal comes from the gate.
    // delete_transcription therefore includes confirm true.
    std::string arguments;
    // The feature key left out of the scripted status for this case.
    std::string key;
    // The phrase the refusal puts between "does not support " and ". Update Palavox.".
    std::string label;
};

// Lets gtest print a case as its tool name in failure output.
std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.tool; }

class Gate : public ToolsFixture, public ::testing::WithParamInterface<GateCase> {};

// Only this tool's key is left out and every other feature stays present, so the refusal must come
// from that key alone. The version "1.20" from the status appears in the message. A log holding
// just "status" shows the tool stops right after the gate.
TEST_P(Gate, RefusesWithoutItsFeatureAndSendsOnlyTheStatusRead) {
    const GateCase& c = GetParam();
    // Copies allFeatureKeys minus c.key. Example: for "sends", every other key, such as "prompts"
    // and "deletes", stays in the list.
    std::vector<std::string> others;
    for (const auto& feature : allFeatureKeys) {
        if (feature != c.key) others.push_back(feature);
    }
    // The expected text names 1.20, which shows this scripted status is the one the gate reads,
    // not the fixture's default.
    fake->on.status.thenReturn(makeStatus(others, "1.20"));
    expectErrorResult(call(c.tool, JSON::parse(c.arguments)),
                      "Palavox 1.20 does not support " + c.label + ". Update Palavox.");
    EXPECT_EQ(fake->callLog, Log{"status"});
}

// A status with no feature list at all (nullopt) is treated like one that lacks the key. It is
// refused with version "1.2" in the text.
TEST_P(Gate, RefusesWhenTheStatusHasNoFeatureList) {
    const GateCase& c = GetParam();
    fake->on.status.thenReturn(makeStatus(std::nullopt, "1.2"));
    expectErrorResult(call(c.tool, JSON::parse(c.arguments)),
                      "Palavox 1.2 does not support " + c.label + ". Update Palavox.");
    EXPECT_EQ(fake->callLog, Log{"status"});
}

// When the status read itself fails, the client error's message becomes the result text as it
// stands, with no gate wording. The log still shows the single status attempt.
TEST_P(Gate, PassesAStatusReadFailureOnUnchanged) {
    const GateCase& c = GetParam();
    fake->on.status.thenThrow(ClientError::connectionFailed("Could not connect to Palavox."));
    expectErrorResult(call(c.tool, JSON::parse(c.arguments)), "Could not connect to Palavox.");
    EXPECT_EQ(fake->callLog, Log{"status"});
}

// Several tools share a key (sends, prompts, replacements, deletes), and their labels match.
// list_transcriptions reuses the transcribe_existing key under its own label, "transcription
// filters", and is gated only when a transcribed filter is given. Without one it appears in the
// Ungated table, and delete_summary shares the deletes gate.
const std::vector<GateCase> gateCases = {
    GateCase{"transcribe_url", R"({"url":"https://example.com/a"})", "url_transcription", "URL transcription"},
    GateCase{"transcribe_existing", R"({"id":"r1"})", "transcribe_existing", "transcribing existing recordings"},
    GateCase{"summarize_transcription", R"({"id":"r1"})", "summaries", "summaries"},
    GateCase{"rename_transcription", R"({"id":"r1","title":"t"})", "rename", "renaming recordings"},
    GateCase{"list_destinations", "{}", "sends", "sending to destinations"},
    GateCase{"send_transcription", R"({"id":"r1","destination":"d"})", "sends", "sending to destinations"},
    GateCase{"list_prompts", "{}", "prompts", "prompts"},
    GateCase{"create_prompt", R"({"title":"t","body":"b"})", "prompts", "prompts"},
    GateCase{"update_prompt", R"({"id":"p"})", "prompts", "prompts"},
    GateCase{"delete_prompt", R"({"id":"p"})", "prompts", "prompts"},
    GateCase{"list_replacements", "{}", "replacements", "word replacements"},
    GateCase{"add_replacement", R"({"original":"a","replacement":"b"})", "replacements", "word replacements"},
    GateCase{"delete_replacement", R"({"id":"x"})", "replacements", "word replacements"},
    GateCase{"list_transcriptions", R"({"transcribed":false})", "transcribe_existing", "transcription filters"},
    GateCase{"delete_transcription", R"({"id":"r1","confirm":true})", "deletes", "deletes"},
    GateCase{"delete_summary", R"({"id":"s1"})", "deletes", "deletes"}};

// Parameter names are tool names. Each tool may appear only once in gateCases, since gtest refuses
// duplicate parameter names within one instantiation.
INSTANTIATE_TEST_SUITE_P(Tools, Gate, ::testing::ValuesIn(gateCases),
                         [](const auto& testInfo) { return testInfo.param.tool; });

// Tools without a gate work against an application that reports no features at all.
struct UngatedCase {
    std::string tool;
    std::string arguments;
    // Scripts the fake's answers for the calls this tool makes. It is run on the fixture's fake
    // after the feature-less status is set.
    std::function<void(FakeAPIClient&)> script;
    // The exact result text expected. Empty vectors render as "[]", and an empty
    // TranscriptionDetail renders as "".
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const UngatedCase& c) { return out << c.tool; }

class Ungated : public ToolsFixture, public ::testing::WithParamInterface<UngatedCase> {};

// The status reports no feature list, which makes every gated tool refuse. Success here, plus the
// absence of "status" in the log, shows that these tools never consult the gate.
TEST_P(Ungated, NeverReadsTheStatus) {
    const UngatedCase& c = GetParam();
    fake->on.status.alwaysReturn(makeStatus(std::nullopt));
    c.script(*fake);
    expectResult(call(c.tool, JSON::parse(c.arguments)), c.text);
    // Checked entry by entry, so the test does not pin down the rest of the call sequence.
    for (const auto& entry : fake->callLog) EXPECT_NE(entry, "status");
}

// Every tool here succeeds on its first answer. transcribe_file's single poll already returns a
// done job, so no sleep or second poll is scripted. list_transcriptions has no transcribed
// argument, so it stays ungated.
const std::vector<UngatedCase> ungatedCases = {
    UngatedCase{"transcribe_file", R"({"path":"/media/talk.m4a"})",
                [](FakeAPIClient& f) {
                    f.on.startTranscriptionFile.thenReturn(accepted("job-1"));
                    f.on.jobStatus.thenReturn(doneJob("hello"));
                },
                "hello"},
    UngatedCase{"read_transcription", R"({"id":"r1"})",
                [](FakeAPIClient& f) { f.on.transcription.thenReturn(TranscriptionDetail{}); }, ""},
    UngatedCase{"get_summary", R"({"id":"r1"})", [](FakeAPIClient& f) { f.on.summary.thenReturn("latest"); }, "latest"},
    UngatedCase{"list_summaries", R"({"id":"r1"})",
                [](FakeAPIClient& f) { f.on.summaries.thenReturn(std::vector<SummaryEntry>{}); }, "[]"},
    UngatedCase{"list_stt_models", "{}", [](FakeAPIClient& f) { f.on.models.thenReturn(std::vector<VoiceModel>{}); },
                "[]"},
    UngatedCase{"select_stt_model", R"({"id":"m"})", [](FakeAPIClient& f) { f.on.selectModel.thenSucceed(); },
                "Selected model m."},
    UngatedCase{"list_llm_models", "{}",
                [](FakeAPIClient& f) { f.on.aiModels.thenReturn(std::vector<IntelligenceModel>{}); }, "[]"},
    UngatedCase{"list_transcriptions", "{}",
                [](FakeAPIClient& f) { f.on.transcriptions.thenReturn(std::vector<TranscriptionSummaryRow>{}); },
                "[]"}};

// Named by tool, like the Gate suite. list_transcriptions can appear in both because the suites
// differ.
INSTANTIATE_TEST_SUITE_P(Tools, Ungated, ::testing::ValuesIn(ungatedCases),
                         [](const auto& testInfo) { return testInfo.param.tool; });

// Between them the two tables name every tool the server lists, and only those.
TEST(GateTables, CoverEveryListedTool) {
    std::set<std::string> covered;
    for (const auto& c : gateCases) covered.insert(c.tool);
    for (const auto& c : ungatedCases) covered.insert(c.tool);
    const auto& listed = testsupport::goldenToolNames();
    // goldenToolNames may hold any sequence type; copying it into a set makes order and duplicates
    // irrelevant to the comparison.
    EXPECT_EQ(covered, std::set<std::string>(listed.begin(), listed.end()));
}

// ---------------------------------------------------------------------------------------------
// Results: one table of calls with their scripted replies, result texts and request sequences

struct ResultCase {
    // The gtest parameter name, taken by testsupport::caseName; each must be unique across the
    // four Result instantiations' own lists.
    std::string name;
    std::string tool;
    std::string arguments;
    // Runs before the call on the fixture's fake; it is what the tool's requests are answered
    // with.
    std::function<void(FakeAPIClient&)> script;
    std::string text;
    bool isError = false;
    // The exact sequence of client calls in order. Gated tools start with "status", while ungated
    // ones and list_transcriptions without a filter do not.
    Log callLog;
};

class Result : public ToolsFixture, public ::testing::WithParamInterface<ResultCase> {};

// Each case fixes four things: no JSON-RPC error, the isError flag, the exact text and the exact
// call log. A tool that makes an extra request, or skips one, fails here even when its text is
// right.
TEST_P(Result, AnswersAndCallsExactly) {
    const ResultCase& c = GetParam();
    c.script(*fake);
    const Reply reply = call(c.tool, JSON::parse(c.arguments));
    EXPECT_FALSE(reply.errorCode) << reply;
    EXPECT_EQ(reply.isError, c.isError) << reply;
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(fake->callLog, c.callLog);
}

// Keys in ascending order: isTranscribed (when present) comes between id and modified.
std::string rowJSON(const std::string& id, const std::string& transcribed = R"("isTranscribed":true,)") {
    return R"({"category":"meeting","date":"2025-05-12T09:30:00Z","duration":36500,"id":")" + id + "\"," + transcribed +
           R"("modified":"2025-05-12T10:05:12Z","name":"Name )" + id + "\"}";
}

// The expected output for threeRows(): the three rows in their given order, with r2 lacking
// isTranscribed.
const std::string allRowsJSON =
    "[" + rowJSON("r1") + "," + rowJSON("r2", "") + "," + rowJSON("r3", R"("isTranscribed":false,)") + "]";

// Answers the unfiltered list call once with these rows. The vector is captured by copy, so the
// script owns it.
std::function<void(FakeAPIClient&)> transcriptions(std::vector<TranscriptionSummaryRow> rows) {
    return [rows](FakeAPIClient& f) { f.on.transcriptions.thenReturn(rows); };
}

// For limit: 0 and negative give "[]", 2.0 counts as 2, while 2.5, text "1" and a limit above the
// row count all give every row. Each limit case makes a single unfiltered "transcriptions" call
// and no status read, so the limit is applied to the fetched rows. A transcribed filter adds the
// gate's status read and a filtered call.
INSTANTIATE_TEST_SUITE_P(
    Recordings, Result,
    ::testing::Values(
        ResultCase{"renameReturnsTheRowSorted", "rename_transcription", R"({"id":"r1","title":"Name r1"})",
                   [](FakeAPIClient& f) { f.on.renameTranscription.thenReturn(row("r1")); }, rowJSON("r1"), false,
                   Log{"status", "renameTranscription"}},
        ResultCase{"listAll", "list_transcriptions", "{}", transcriptions(threeRows()), allRowsJSON, false,
                   Log{"transcriptions"}},
        ResultCase{"listEmpty", "list_transcriptions", "{}", transcriptions({}), "[]", false, Log{"transcriptions"}},
        ResultCase{"limitZero", "list_transcriptions", R"({"limit":0})", transcriptions(threeRows()), "[]", false,
                   Log{"transcriptions"}},
        ResultCase{"limitNegative", "list_transcriptions", R"({"limit":-3})", transcriptions(threeRows()), "[]",
                   false, Log{"transcriptions"}},
        ResultCase{"limitOne", "list_transcriptions", R"({"limit":1})", transcriptions(threeRows()),
                   "[" + rowJSON("r1") + "]", false, Log{"transcriptions"}},
        ResultCase{"limitWholeFloat", "list_transcriptions", R"({"limit":2.0})", transcriptions(threeRows()),
                   "[" + rowJSON("r1") + "," + rowJSON("r2", "") + "]", false, Log{"transcriptions"}},
        ResultCase{"limitFractionIsIgnored", "list_transcriptions", R"({"limit":2.5})", transcriptions(threeRows()),
                   allRowsJSON, false, Log{"transcriptions"}},
        ResultCase{"limitTextIsIgnored", "list_transcriptions", R"({"limit":"1"})", transcriptions(threeRows()),
                   allRowsJSON, false, Log{"transcriptions"}},
        ResultCase{"limitAboveCount", "list_transcriptions", R"({"limit":9223372036854775807})",
                   transcriptions(threeRows()), allRowsJSON, false, Log{"transcriptions"}},
        ResultCase{"transcribedFalseFilters", "list_transcriptions", R"({"transcribed":false,"limit":1})",
                   [](FakeAPIClient& f) {
                       // The script checks the flag passed through and returns two rows. The
                       // expected single row (r3) shows limit 1 still trims the filtered list.
                       f.on.transcriptionsFiltered.thenDo([](bool transcribed) {
                           EXPECT_FALSE(transcribed);
                           return std::vector<TranscriptionSummaryRow>{row("r3", false), row("r4", false)};
                       });
                   },
                   "[" + rowJSON("r3", R"("isTranscribed":false,)") + "]", false,
                   Log{"status", "transcriptionsFiltered"}},
        ResultCase{"transcribedTrueFilters", "list_transcriptions", R"({"transcribed":true})",
                   [](FakeAPIClient& f) {
                       // An empty filtered list renders as "[]"; with no limit given, nothing is
                       // trimmed.
                       f.on.transcriptionsFiltered.thenDo([](bool transcribed) {
                           EXPECT_TRUE(transcribed);
                           return std::vector<TranscriptionSummaryRow>{};
                       });
                   },
                   "[]", false, Log{"status", "transcriptionsFiltered"}},
        ResultCase{"readTranscript", "read_transcription", R"({"id":"r1"})",
                   [](FakeAPIClient& f) {
                       // Segments are written one per line joined by "\n". A segment with a
                       // speaker gets that speaker's name and ": " in front, one without gets
                       // none, and the slash stays unescaped in this plain text.
                       TranscriptionDetail detail;
                       detail.id = "r1";
                       detail.name = "Weekly sync";
                       detail.segments = {Segment{"s1", 0, 5200, "Good morning.", Speaker{"SPK-1", "Maya"}},
                                          Segment{"s2", 5200, 9000, "Hello/there.", std::nullopt}};
                       // The fake receives the id as an optional; this checks it is set to the
                       // requested "r1" rather than left empty.
                       f.on.transcription.thenDo([detail](const std::optional<std::string>& id) {
                           EXPECT_EQ(id, std::optional<std::string>("r1"));
                           return detail;
                       });
                   },
                   "Maya: Good morning.\nHello/there.", false, Log{"transcription"}},
        ResultCase{"readUnknownRecording", "read_transcription", R"({"id":"nope"})",
                   [](FakeAPIClient& f) { f.on.transcription.thenThrow(ClientError::api(404, "Not found")); },
                   "API error (404): Not found", true, Log{"transcription"}},
        ResultCase{"deleteConfirmed", "delete_transcription", R"({"id":" r1","confirm":true})",
                   [](FakeAPIClient& f) {
                       // The id " r1" with a leading space reaches the application unchanged and
                       // appears as is in the message, giving two spaces after "transcription".
                       // Ids are not trimmed.
                       f.on.deleteTranscription.thenDo([](const std::string& id) { EXPECT_EQ(id, " r1"); });
                   },
                   "Deleted transcription  r1.", false, Log{"status", "deleteTranscription"}},
        ResultCase{"deleteRefusedByTheApplication", "delete_transcription", R"({"id":"r9","confirm":true})",
                   [](FakeAPIClient& f) {
                       // The gate passes and the delete request is sent; the application's 404
                       // then becomes the result "API error (404): <message>" with isError set.
                       f.on.deleteTranscription.thenThrow(ClientError::api(404, "Recording not found"));
                   },
                   "API error (404): Recording not found", true, Log{"status", "deleteTranscription"}},
        ResultCase{"modelsAsJSON", "list_stt_models", "{}",
                   [](FakeAPIClient& f) {
                       // The output keys are sorted alphabetically and "Parakeet/TDT" is written
                       // with an escaped slash. The nullopt isDownloaded of parakeet is left out
                       // of its object, and the last field, nullopt in both models, appears in
                       // neither.
                       f.on.models.thenReturn(std::vector<VoiceModel>{
                           {"whisper-small", "Whisper Small", "OpenAI", false, false, std::nullopt},
                           {"parakeet", "Parakeet/TDT", "NVIDIA", true, std::nullopt, std::nullopt}});
                   },
                   R"([{"id":"whisper-small","isActive":false,"isDownloaded":false,"name":"Whisper Small",)"
                   R"("provider":"OpenAI"},{"id":"parakeet","isActive":true,"name":"Parakeet\/TDT",)"
                   R"("provider":"NVIDIA"}])",
                   false, Log{"models"}},
        ResultCase{"selectModel", "select_stt_model", R"({"id":"Whisper-Small"})",
                   [](FakeAPIClient& f) {
                       // The model id keeps its case, "Whisper-Small", both in the request and in
                       // "Selected model Whisper-Small.".
                       f.on.selectModel.thenDo([](const std::string& id) { EXPECT_EQ(id, "Whisper-Small"); });
                   },
                   "Selected model Whisper-Small.", false, Log{"selectModel"}},
        ResultCase{"selectUnknownModel", "select_stt_model", R"({"id":"nope"})",
                   [](FakeAPIClient& f) { f.on.selectModel.thenThrow(ClientError::api(404, "Unknown model")); },
                   "API error (404): Unknown model", true, Log{"selectModel"}},
        ResultCase{"llmModelsAsJSON", "list_llm_models", "{}",
                   [](FakeAPIClient& f) {
                       // Rendered with alphabetically sorted keys: id, isActive, isAvailable,
                       // isLocal, modelId, name, provider.
                       f.on.aiModels.thenReturn(std::vector<IntelligenceModel>{
                           {"c1", "OpenAI", "GPT", true, "gpt-4.1-mini", false, true}});
                   },
                   R"([{"id":"c1","isActive":true,"isAvailable":true,"isLocal":false,"modelId":"gpt-4.1-mini",)"
                   R"("name":"GPT","provider":"OpenAI"}])",
                   false, Log{"aiModels"}},
        ResultCase{"clientNotReadyIsNotRetried", "list_llm_models", "{}",
                   [](FakeAPIClient& f) { f.on.aiModels.thenThrow(ClientError::appNotReady()); },
                   appNotReadyText, true, Log{"aiModels"}}),
    testsupport::caseName);

// A summary job is polled until it reaches "done", whose text (or "" when absent) is the result,
// or "failed", whose error (or "Summary failed.") is an error result. Any other final status, even
// "Done" in another case, is reported as unexpected. get_summary fetches the latest summary unless
// summary_id is a non-empty text, in which case it searches the summary list.
INSTANTIATE_TEST_SUITE_P(
    Summaries, Result,
    ::testing::Values(
        ResultCase{"summarizeWaitsForTheText", "summarize_transcription", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) {
                       // Three statuses in order, so the loop polls three times: pending and
                       // running keep it going, and done ends it, as the log's three
                       // summaryJobStatus entries show.
                       f.on.startSummary.thenReturn(accepted("sum-1"));
                       f.on.summaryJobStatus.thenReturn(summaryJob("pending"))
                           .thenReturn(summaryJob("running"))
                           .thenReturn(summaryJob("done", "The summary."));
                   },
                   "The summary.", false,
                   Log{"status", "startSummary", "summaryJobStatus", "summaryJobStatus", "summaryJobStatus"}},
        ResultCase{"summaryDoneWithoutText", "summarize_transcription", R"({"id":"rec-1"})",
                   summaryEndingAs(summaryJob("done")), "", false, Log{"status", "startSummary", "summaryJobStatus"}},
        ResultCase{"summaryFailedWithError", "summarize_transcription", R"({"id":"rec-1"})",
                   summaryEndingAs(summaryJob("failed", std::nullopt, "No AI model set up.")), "No AI model set up.",
                   true, Log{"status", "startSummary", "summaryJobStatus"}},
        ResultCase{"summaryFailedWithoutError", "summarize_transcription", R"({"id":"rec-1"})",
                   summaryEndingAs(summaryJob("failed")), "Summary failed.", true,
                   Log{"status", "startSummary", "summaryJobStatus"}},
        ResultCase{"summaryUnexpectedStatus", "summarize_transcription", R"({"id":"rec-1"})",
                   summaryEndingAs(summaryJob("Done")), "Unexpected job status \"Done\".", true,
                   Log{"status", "startSummary", "summaryJobStatus"}},
        ResultCase{"summaryBusy", "summarize_transcription", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) {
                       // The message has no final period, and the result adds one before " Try
                       // again later.". Compare sendAlreadyRunning, whose message already ends in
                       // a period and gets only " Try again later.".
                       f.on.startSummary.thenThrow(ClientError::retryLater("A summary is already running"));
                   },
                   "A summary is already running. Try again later.", true, Log{"status", "startSummary"}},
        ResultCase{"summaryPollFails", "summarize_transcription", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) {
                       // The second poll throws. The loop ends there with the error's message as
                       // the result and makes no further poll, so the log has two status polls.
                       f.on.startSummary.thenReturn(accepted("sum-1"));
                       f.on.summaryJobStatus.thenReturn(summaryJob("running"))
                           .thenThrow(ClientError::connectionFailed("Connection reset by peer"));
                   },
                   "Connection reset by peer", true,
                   Log{"status", "startSummary", "summaryJobStatus", "summaryJobStatus"}},
        ResultCase{"latestSummary", "get_summary", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) {
                       // Without summary_id the tool asks the single-summary endpoint with the
                       // recording id and returns its text unchanged.
                       f.on.summary.thenDo([](const std::string& id) {
                           EXPECT_EQ(id, "rec-1");
                           return std::string("Latest.");
                       });
                   },
                   "Latest.", false, Log{"summary"}},
        ResultCase{"emptySummaryIdMeansLatest", "get_summary", R"({"id":"rec-1","summary_id":""})",
                   [](FakeAPIClient& f) { f.on.summary.thenReturn("Latest."); }, "Latest.", false, Log{"summary"}},
        ResultCase{"summaryIdNotATextMeansLatest", "get_summary", R"({"id":"rec-1","summary_id":7})",
                   [](FakeAPIClient& f) { f.on.summary.thenReturn("Latest."); }, "Latest.", false, Log{"summary"}},
        ResultCase{"summaryByPrefixIgnoringCase", "get_summary", R"({"id":"rec-1","summary_id":"b2D4"})",
                   [](FakeAPIClient& f) {
                       // A given summary_id is matched as a case-insensitive prefix against the
                       // list's ids: "b2D4" matches only "B2D46F81", so its text "Second." is
                       // returned. Only the list call is made; there is no single-summary request.
                       f.on.summaries.thenReturn(std::vector<SummaryEntry>{summaryEntry("A1C35E70", "First."),
                                                                           summaryEntry("B2D46F81", "Second.")});
                   },
                   "Second.", false, Log{"summaries"}},
        ResultCase{"summaryPrefixMatchesNone", "get_summary", R"({"id":"rec-1","summary_id":"zz"})",
                   [](FakeAPIClient& f) {
                       // Zero matches gives an error result that quotes the prefix as given.
                       f.on.summaries.thenReturn(std::vector<SummaryEntry>{summaryEntry("A1C35E70", "First.")});
                   },
                   "No summary found matching id prefix \"zz\".", true, Log{"summaries"}},
        ResultCase{"summaryPrefixMatchesTwo", "get_summary", R"({"id":"rec-1","summary_id":"ab"})",
                   [](FakeAPIClient& f) {
                       // "ab" matches both AB01 and AB02, so the result reports ambiguity with the
                       // count 2 instead of picking one.
                       f.on.summaries.thenReturn(
                           std::vector<SummaryEntry>{summaryEntry("AB01", "First."), summaryEntry("AB02", "Second.")});
                   },
                   "Ambiguous summary id prefix \"ab\" matches 2 summaries.", true, Log{"summaries"}},
        ResultCase{"listSummariesCountsCharacters", "list_summaries", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) {
                       // The expected textLength of 5 is the three characters the comment below
                       // describes plus "o" and "k". The nullopt title of S1 drops promptTitle,
                       // S2's empty text gives 0, and S2's title is shown with an escaped slash.
                       f.on.summaries.thenReturn(std::vector<SummaryEntry>{
                           // e + combining acute, a thumbs-up with a skin tone, CR LF: one character each.
                           summaryEntry("S1", "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\r\nok", std::nullopt),
                           summaryEntry("S2", "", "Notes/short")});
                   },
                   R"([{"createdAt":"2025-05-12T10:06:00Z","id":"S1","model":"GPT-4.1 mini","textLength":5},)"
                   R"({"createdAt":"2025-05-12T10:06:00Z","id":"S2","model":"GPT-4.1 mini",)"
                   R"("promptTitle":"Notes\/short","textLength":0}])",
                   false, Log{"summaries"}},
        ResultCase{"listSummariesEmpty", "list_summaries", R"({"id":"rec-1"})",
                   [](FakeAPIClient& f) { f.on.summaries.thenReturn(std::vector<SummaryEntry>{}); }, "[]", false,
                   Log{"summaries"}},
        ResultCase{
            "deleteSummaryNeedsNoConfirmation", "delete_summary", R"({"id":"S1"})",
            [](FakeAPIClient& f) { f.on.deleteSummary.thenDo([](const std::string& id) { EXPECT_EQ(id, "S1"); }); },
            "Deleted summary S1.", false, Log{"status", "deleteSummary"}}),
    testsupport::caseName);

// The send loop ends at "done" with the job record as JSON: sorted keys, progress and error
// included only when present. A "done" carrying an error field is still a success. "failed" uses
// the job's error or "Send failed.", and any other final status is unexpected. Unknown arguments
// such as "ignored" are accepted without comment.
INSTANTIATE_TEST_SUITE_P(
    Sending, Result,
    ::testing::Values(
        ResultCase{"destinationsAsJSON", "list_destinations", R"({"ignored":1})",
                   [](FakeAPIClient& f) {
                       // The nullopt detail of d2 is left out of its object, and d1's detail path
                       // has its slashes escaped in the JSON.
                       f.on.destinations.thenReturn(std::vector<Destination>{
                           {"d1", "dropbox", "Dropbox", "/Apps/Palavox"}, {"d2", "notion", "Notion", std::nullopt}});
                   },
                   R"([{"detail":"\/Apps\/Palavox","id":"d1","kind":"dropbox","name":"Dropbox"},)"
                   R"({"id":"d2","kind":"notion","name":"Notion"}])",
                   false, Log{"status", "destinations"}},
        ResultCase{"sendWaitsForTheRecord", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // Three polls: pending, running at 40 and done at 100. The result record
                       // carries only the last poll's progress, plus the destination and
                       // transcription ids from the arguments.
                       f.on.startSend.thenReturn(accepted("send-1"));
                       f.on.sendJobStatus.thenReturn(sendJob("pending"))
                           .thenReturn(sendJob("running", 40))
                           .thenReturn(sendJob("done", 100));
                   },
                   R"({"destination":"dest-1","jobId":"send-1","progress":100,"status":"done",)"
                   R"("transcriptionId":"rec-1"})",
                   false, Log{"status", "startSend", "sendJobStatus", "sendJobStatus", "sendJobStatus"}},
        ResultCase{"sendDoneWithErrorField", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // Progress is nullopt here, so the result has no progress key, while the
                       // error "partial" appears although the status is done.
                       f.on.startSend.thenReturn(accepted("send-1"));
                       f.on.sendJobStatus.thenReturn(sendJob("done", std::nullopt, "partial"));
                   },
                   R"({"destination":"dest-1","error":"partial","jobId":"send-1","status":"done",)"
                   R"("transcriptionId":"rec-1"})",
                   false, Log{"status", "startSend", "sendJobStatus"}},
        ResultCase{"sendFailedWithoutError", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // A failed send with progress 50 and no error gives the fixed text; the
                       // progress is not mentioned.
                       f.on.startSend.thenReturn(accepted("send-1"));
                       f.on.sendJobStatus.thenReturn(sendJob("failed", 50));
                   },
                   "Send failed.", true, Log{"status", "startSend", "sendJobStatus"}},
        ResultCase{"sendFailedWithError", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // The job's error text becomes the whole result text.
                       f.on.startSend.thenReturn(accepted("send-1"));
                       f.on.sendJobStatus.thenReturn(sendJob("failed", std::nullopt, "Webhook answered 500"));
                   },
                   "Webhook answered 500", true, Log{"status", "startSend", "sendJobStatus"}},
        ResultCase{"sendUnexpectedStatus", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // "queued" is not one the loop keeps polling on; it ends after one poll
                       // with the unexpected-status message.
                       f.on.startSend.thenReturn(accepted("send-1"));
                       f.on.sendJobStatus.thenReturn(sendJob("queued"));
                   },
                   "Unexpected job status \"queued\".", true, Log{"status", "startSend", "sendJobStatus"}},
        ResultCase{"sendAlreadyRunning", "send_transcription", R"({"id":"rec-1","destination":"dest-1"})",
                   [](FakeAPIClient& f) {
                       // The message already ends in a period, so only " Try again later." is
                       // appended, with no second period.
                       f.on.startSend.thenThrow(ClientError::retryLater("Already sending this recording."));
                   },
                   "Already sending this recording. Try again later.", true, Log{"status", "startSend"}}),
    testsupport::caseName);

// Prompt and replacement tools are all gated, so each log starts with "status". Their results are
// the application's records rendered as JSON with sorted keys, or a fixed "Deleted ..." sentence
// for deletes.
INSTANTIATE_TEST_SUITE_P(
    PromptsAndReplacements, Result,
    ::testing::Values(
        ResultCase{"promptsAsJSON", "list_prompts", "{}",
                   [](FakeAPIClient& f) {
                       // With no scope argument the fake receives nullopt. The built-in p1 has an
                       // icon and colour, which appear in its JSON, while p2 from prompt() lacks
                       // both keys.
                       f.on.prompts.thenDo([](const std::optional<std::string>& scope) {
                           EXPECT_EQ(scope, std::nullopt);
                           Prompt builtIn{"p1", "Meeting notes", "Notes.", "summarization", true, "star", "blue"};
                           return std::vector<Prompt>{builtIn, prompt("p2")};
                       });
                   },
                   R"([{"body":"Notes.","icon":"star","iconColor":"blue","id":"p1","isBuiltIn":true,)"
                   R"("scope":"summarization","title":"Meeting notes"},{"body":"List them.","id":"p2",)"
                   R"("isBuiltIn":false,"scope":"summarization","title":"Action items"}])",
                   false, Log{"status", "prompts"}},
        ResultCase{"promptsOfOneScope", "list_prompts", R"({"scope":"dictation"})",
                   [](FakeAPIClient& f) {
                       // A scope given as text reaches the fake unchanged.
                       f.on.prompts.thenDo([](const std::optional<std::string>& scope) {
                           EXPECT_EQ(scope, std::optional<std::string>("dictation"));
                           return std::vector<Prompt>{};
                       });
                   },
                   "[]", false, Log{"status", "prompts"}},
        ResultCase{"createPrompt", "create_prompt", R"({"title":"Action items","body":"List them."})",
                   [](FakeAPIClient& f) { f.on.createPrompt.thenReturn(prompt("p9")); },
                   R"({"body":"List them.","id":"p9","isBuiltIn":false,"scope":"summarization",)"
                   R"("title":"Action items"})",
                   false, Log{"status", "createPrompt"}},
        ResultCase{"updatePrompt", "update_prompt", R"({"id":"p9","body":"List them."})",
                   [](FakeAPIClient& f) { f.on.updatePrompt.thenReturn(prompt("p9")); },
                   R"({"body":"List them.","id":"p9","isBuiltIn":false,"scope":"summarization",)"
                   R"("title":"Action items"})",
                   false, Log{"status", "updatePrompt"}},
        ResultCase{"updateBuiltInRefused", "update_prompt", R"({"id":"p1","title":"x"})",
                   [](FakeAPIClient& f) {
                       // A 403 from the application is shown as "API error (403): <message>" with
                       // isError set, after the gate has passed.
                       f.on.updatePrompt.thenThrow(ClientError::api(403, "Built-in prompts are read-only."));
                   },
                   "API error (403): Built-in prompts are read-only.", true, Log{"status", "updatePrompt"}},
        ResultCase{
            "deletePrompt", "delete_prompt", R"({"id":"p9"})",
            [](FakeAPIClient& f) { f.on.deletePrompt.thenDo([](const std::string& id) { EXPECT_EQ(id, "p9"); }); },
            "Deleted prompt p9.", false, Log{"status", "deletePrompt"}},
        ResultCase{"replacementsAsJSON", "list_replacements", "{}",
                   [](FakeAPIClient& f) {
                       // The list's case-sensitivity flag and its items render together in one
                       // object, as caseSensitive and items.
                       f.on.replacements.thenReturn(ReplacementList{true, {{"x1", "k8s", "Kubernetes"}}});
                   },
                   R"({"caseSensitive":true,"items":[{"id":"x1","original":"k8s","replacement":"Kubernetes"}]})", false,
                   Log{"status", "replacements"}},
        ResultCase{"addReplacement", "add_replacement", R"({"original":"teh","replacement":"the"})",
                   [](FakeAPIClient& f) {
                       // The created record returned by the application is the result, with its
                       // keys sorted.
                       f.on.addReplacement.thenReturn(Replacement{"x2", "teh", "the"});
                   },
                   R"({"id":"x2","original":"teh","replacement":"the"})", false, Log{"status", "addReplacement"}},
        ResultCase{"addReplacementWithEmptyText", "add_replacement", R"({"original":"um","replacement":""})",
                   [](FakeAPIClient& f) {
                       // An empty replacement text is accepted and sent as "", unlike an empty
                       // original, which the Refusal suite rejects as missing.
                       f.on.addReplacement.thenDo([](const std::string& original, const std::string& replacement) {
                           EXPECT_EQ(original, "um");
                           EXPECT_EQ(replacement, "");
                           return Replacement{"x3", original, replacement};
                       });
                   },
                   R"({"id":"x3","original":"um","replacement":""})", false, Log{"status", "addReplacement"}},
        ResultCase{
            "deleteReplacement", "delete_replacement", R"({"id":"x1"})",
            [](FakeAPIClient& f) { f.on.deleteReplacement.thenDo([](const std::string& id) { EXPECT_EQ(id, "x1"); }); },
            "Deleted replacement x1.", false, Log{"status", "deleteReplacement"}}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Transcription jobs: rendering of every format, failures, and the poll rhythm

struct FormatCase {
    // The format argument. "" means it is left out of the call, which tests the default.
    std::string format;
    // The record the second poll returns, ending the job loop.
    JobStatus done;
    std::string text;
};

// Lets gtest show a case as its format in failure output.
std::ostream& operator<<(std::ostream& out, const FormatCase& c) { return out << c.format; }

class JobFormat : public ToolsFixture, public ::testing::WithParamInterface<FormatCase> {};

// The first poll returns running, so the job loop has to poll a second time before it reaches the
// done record it renders.
TEST_P(JobFormat, RendersTheDoneJob) {
    const FormatCase& c = GetParam();
    fake->on.startExistingTranscription.thenReturn(accepted("job-1"));
    fake->on.jobStatus.thenReturn(job("running")).thenReturn(c.done);
    JSON arguments = {{"id", "r1"}};
    // Added only when non-empty, so the default case sends no format at all rather than an empty
    // one.
    if (!c.format.empty()) arguments["format"] = c.format;
    expectResult(call("transcribe_existing", arguments), c.text);
}

// With no format or "txt", the job's text is returned as is. srt numbers each segment, uses a
// comma before the milliseconds and puts the speaker before the text. vtt starts with a WEBVTT
// header and uses a dot. md writes **Maya** and [m:ss] headings from the start times. json dumps
// the whole job record.
INSTANTIATE_TEST_SUITE_P(
    Formats, JobFormat,
    ::testing::Values(
        FormatCase{"", doneWithSegments(), "Hi there. Bye/now."},
        FormatCase{"txt", doneWithSegments(), "Hi there. Bye/now."},
        FormatCase{"srt", doneWithSegments(),
                   "1\n00:00:00,000 --> 00:00:01,500\nMaya: Hi there.\n\n2\n00:00:01,500 --> 00:01:02,250\nBye/now.\n"},
        FormatCase{"vtt", doneWithSegments(),
                   "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.500\nMaya: Hi there.\n\n\n00:00:01.500 --> "
                   "00:01:02.250\nBye/now.\n\n"},
        FormatCase{"md", doneWithSegments(), "**Maya** [0:00]\nHi there.\n\n[0:01]\nBye/now."},
        // The whole job record, keys sorted, slashes escaped.
        FormatCase{"json", doneWithSegments(),
                   R"({"jobId":"job-1","progress":1,"segments":[{"end":1500,"speaker":"Maya","start":0,)"
                   R"("text":"Hi there."},{"end":62250,"start":1500,"text":"Bye\/now."}],"stage":"transcribing",)"
                   R"("status":"done","text":"Hi there. Bye\/now."})"}),
    [](const auto& testInfo) {
        // gtest parameter names may not be empty, so the omitted-format case is named "default".
        return testInfo.param.format.empty() ? std::string("default") : testInfo.param.format;
    });

// A done job with no text or segments renders as "" in txt, srt and md. vtt still writes its
// header, and json shows only jobId and status, since absent fields are left out. The loop reuses
// one fixture and scripts a fresh start and one status answer for each format.
TEST_F(ToolsFixture, AJobDoneWithoutResultRendersEmptyOrJustTheRecord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"txt", ""}, {"srt", ""}, {"md", ""}, {"vtt", "WEBVTT\n\n"}, {"json", R"({"jobId":"job-1","status":"done"})"}};
    for (const auto& [format, text] : cases) {
        // Tags any failure inside this iteration with the format being tested.
        SCOPED_TRACE(format);
        fake->on.startExistingTranscription.thenReturn(accepted("job-1"));
        fake->on.jobStatus.thenReturn(job("done"));
        expectResult(call("transcribe_existing", {{"id", "r1"}, {"format", format}}), text);
    }
}

struct JobEndCase {
    std::string name;
    // The record returned by the second poll; the loop ends on it, whatever its status.
    JobStatus last;
    // The expected error-result text.
    std::string text;
};

class JobEnd : public ToolsFixture, public ::testing::WithParamInterface<JobEndCase> {};

// Only the exact lowercase "done" succeeds. "failed" gives the job's error or "Transcription
// failed.", and every other status, including "cancelled", "" and "DONE", is reported as
// unexpected.
TEST_P(JobEnd, IsAnErrorResult) {
    fake->on.startTranscriptionURL.thenReturn(accepted("job-1"));
    fake->on.jobStatus.thenReturn(job("pending")).thenReturn(GetParam().last);
    expectErrorResult(call("transcribe_url", {{"url", "https://example.com/v"}}), GetParam().text);
    // Two polls show the loop stopped at the final record rather than continuing to poll after an
    // unexpected status.
    EXPECT_EQ(fake->on.jobStatus.callCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, JobEnd,
    ::testing::Values(JobEndCase{"failedWithError", failedJob("Unsupported codec"), "Unsupported codec"},
                      JobEndCase{"failedWithoutError", failedJob(std::nullopt), "Transcription failed."},
                      JobEndCase{"cancelled", job("cancelled"), "Unexpected job status \"cancelled\"."},
                      JobEndCase{"emptyStatus", job(""), "Unexpected job status \"\"."},
                      JobEndCase{"upperCaseDone", job("DONE"), "Unexpected job status \"DONE\"."}),
    testsupport::caseName);

// Four polls (pending, running, running, done) with the first straight after the start, so exactly
// three one-second sleeps. The log shows the upload, not a disk stream, because the fixture
// injects its own reader.
TEST_F(ToolsFixture, TranscribeFileUploadsTheFileAndPollsOncePerSecondWithoutPrinting) {
    fake->on.startTranscriptionFile.thenReturn(accepted("job-7"));
    fake->on.jobStatus.thenReturn(job("pending"))
        .thenReturn(job("running"))
        .thenReturn(job("running"))
        .thenReturn(doneJob("Transcript."));

    ::testing::internal::CaptureStdout();
    // Standard output is captured around the call. Any progress printed there would corrupt the
    // protocol stream the server writes.
    const Reply reply = call("transcribe_file", {{"path", "/media/talk.m4a"}});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    expectResult(reply, "Transcript.");
    EXPECT_EQ(printed, "") << "standard output carries the protocol only";
    ASSERT_EQ(fake->on.startTranscriptionFile.callCount(), 1u);
    // Recorded arguments of the single upload: file bytes, file name, model and persist flag.
    const auto& [data, filename, model, persist] = fake->on.startTranscriptionFile.calls[0];
    EXPECT_EQ(data, (Bytes{'a', 'b', 'c'}));
    // Only the last component of "/media/talk.m4a" is sent as the name.
    EXPECT_EQ(filename, "talk.m4a");
    // Without a model argument none is given, and persist defaults to true.
    EXPECT_EQ(model, std::nullopt);
    EXPECT_TRUE(persist);
    // Every poll asks about the id from the acceptance, "job-7".
    for (const auto& [id] : fake->on.jobStatus.calls) EXPECT_EQ(id, "job-7");
    // The first poll comes at once, then one per second.
    EXPECT_EQ(clock.sleeps, (std::vector<VirtualClock::duration>(3, std::chrono::seconds(1))));
    EXPECT_EQ(fake->callLog, (Log{"startTranscriptionFile", "jobStatus", "jobStatus", "jobStatus", "jobStatus"}));
}

// Three transcriptions through one server, each answered by the alwaysReturn scripts, so each
// finishes after one poll with "".
TEST_F(ToolsFixture, TranscribeFilePassesModelPersistAndTheLastPathComponent) {
    fake->on.startTranscriptionFile.alwaysReturn(accepted("job-1"));
    fake->on.jobStatus.alwaysReturn(doneJob(""));
    // A path ending in a slash is made readable, so the naming rule for it can be checked.
    files["/media/dir/"] = Bytes{};
    // An empty model text is passed as "" rather than dropped, and persist false reaches the
    // request.
    expectResult(call("transcribe_file", {{"path", "relative/clip.wav"}, {"model", ""}, {"persist", false}}), "");
    expectResult(call("transcribe_file", {{"path", "/media/talk.m4a"}, {"model", 7}}), "");
    expectResult(call("transcribe_file", {{"path", "/media/dir/"}, {"model", "whisper-small"}}), "");

    const auto& calls = fake->on.startTranscriptionFile.calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(std::get<1>(calls[0]), "clip.wav");
    // Shows the empty model string was passed through, not turned into nullopt.
    EXPECT_EQ(std::get<2>(calls[0]), std::optional<std::string>(""));
    EXPECT_FALSE(std::get<3>(calls[0]));
    EXPECT_EQ(std::get<2>(calls[1]), std::nullopt) << "a model that is not a text is not given";
    // "/media/dir/" gives "dir": the trailing slash is ignored when taking the last component.
    EXPECT_EQ(std::get<1>(calls[2]), "dir") << "a trailing slash does not count";
    EXPECT_EQ(std::get<2>(calls[2]), std::optional<std::string>("whisper-small"));
}

// A server with a reader that throws an int instead of FileReadError. The tool still answers with
// an isError result starting "Could not read /x: " and sends nothing. The request has no "jsonrpc"
// member and is answered anyway.
TEST_F(ToolsFixture, AFileReaderThatFailsWithoutAStandardErrorStillAnswers) {
    MCPServer odd(fake, "1.39", [](const std::string&) -> Bytes { throw 42; });
    const JSON request = {{"id", 1},
                          {"method", "tools/call"},
                          {"params", {{"name", "transcribe_file"}, {"arguments", {{"path", "/x"}}}}}};
    const auto line = runSync(odd.handle(request.dump()));
    ASSERT_TRUE(line.has_value());
    const JSON reply = JSON::parse(*line);
    EXPECT_EQ(reply["result"]["isError"], true) << *line;
    // rfind(prefix, 0) == 0 is a starts-with check: only the prefix is fixed, since the text after
    // it is not specified for a non-standard exception.
    EXPECT_EQ(reply["result"]["content"][0]["text"].get<std::string>().rfind("Could not read /x: ", 0), 0u);
    EXPECT_TRUE(fake->callLog.empty());
}

// The two-argument constructor uses the server's own reader. The whole reply line is compared:
// keys sorted, the id echoed, slashes escaped and the system's message after "Could not read ".
TEST_F(ToolsFixture, TheDefaultFileReaderReportsAMissingFileAsAnErrorResult) {
    MCPServer real(fake, "1.39");
    const JSON request = {{"id", 1},
                          {"method", "tools/call"},
                          {"params", {{"name", "transcribe_file"}, {"arguments", {{"path", "/nonexistent/a.wav"}}}}}};
    const auto line = runSync(real.handle(request.dump()));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Could not read \/nonexistent\/a.wav: )"
                     R"(No such file or directory","type":"text"}],"isError":true}})");
    EXPECT_TRUE(fake->callLog.empty());
}

// The server's own reader: the file goes to the streamed upload, not into memory.
TEST_F(ToolsFixture, TheDefaultFileReaderStreamsTheFileFromDisk) {
    // The process id in the folder name keeps runs of this test in separate processes from sharing
    // one folder.
    const auto folder = std::filesystem::temp_directory_path() / ("mcp-media-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "talk.m4a").string();
    // Writes four bytes, one of them a NUL. The explicit length 4 keeps that byte, which a string
    // built from the bare literal would cut off.
    std::ofstream(path, std::ios::binary) << std::string("RI\0F", 4);
    // The default reader hands the file to startTranscriptionFromDisk, whose recorded bytes are
    // compared with the file's below, rather than to startTranscriptionFile.
    fake->on.startTranscriptionFromDisk.thenReturn(accepted("job-3"));
    fake->on.jobStatus.thenReturn(doneJob("Streamed."));
    // The virtual clock is attached here too, so this server's poll loop does not wait in real
    // time.
    const MCPServer real = MCPServer(fake, "1.39").withTimekeeper(clock.timekeeper());

    const JSON request = {
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "transcribe_file"}, {"arguments", {{"path", path}, {"persist", false}}}}}};
    const auto line = runSync(real.handle(request.dump()));
    // Removed right after the call and before the ASSERTs below, which return early on failure.
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(JSON::parse(*line)["result"]["content"][0]["text"], "Streamed.") << *line;
    ASSERT_EQ(fake->on.startTranscriptionFromDisk.callCount(), 1u);
    // The recorded tuple holds the four bytes including the NUL, the last path component, no model
    // and persist false from the arguments.
    EXPECT_EQ(fake->on.startTranscriptionFromDisk.calls[0],
              (std::tuple<Bytes, std::string, std::optional<std::string>, bool>{Bytes{'R', 'I', 0, 'F'}, "talk.m4a",
                                                                                std::nullopt, false}));
    // Exactly one start and one poll: the done answer to the first poll ends the loop without any
    // sleep.
    EXPECT_EQ(fake->callLog, (Log{"startTranscriptionFromDisk", "jobStatus"}));
}

// A device or FIFO would block the server or feed it bytes without end: refused at once, and the
// next request is answered as usual.
TEST_F(ToolsFixture, TheDefaultFileReaderRefusesWhatIsNotARegularFile) {
    // A FIFO in a per-process temporary folder joins /dev/zero and /dev/null as non-regular paths.
    const auto folder = std::filesystem::temp_directory_path() / ("mcp-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "pipe.m4a").string();
    // mkfifo creates a named pipe readable and writable by its owner. The ASSERT stops the test if
    // it cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const MCPServer real(fake, "1.39");

    // Each path is refused with "Not a regular file" without being opened for reading, and a ping
    // with id 2 right after shows the server still answers. /dev/null is refused as well, although
    // it reads as empty.
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), fifo}) {
        const JSON request = {{"id", 1},
                              {"method", "tools/call"},
                              {"params", {{"name", "transcribe_file"}, {"arguments", {{"path", path}}}}}};
        const auto line = runSync(real.handle(request.dump()));
        ASSERT_TRUE(line.has_value());
        const JSON reply = JSON::parse(*line);
        EXPECT_EQ(reply["result"]["isError"], true) << *line;
        EXPECT_EQ(reply["result"]["content"][0]["text"], "Could not read " + path + ": Not a regular file");
        // ping is answered with an empty result object and the same id, keys sorted.
        EXPECT_EQ(runSync(real.handle(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")),
                  std::optional<std::string>(R"({"id":2,"jsonrpc":"2.0","result":{}})"));
    }
    std::filesystem::remove_all(folder);
    // None of the refused paths led to a request to the application.
    EXPECT_TRUE(fake->callLog.empty());
}

TEST_F(ToolsFixture, TranscribeURLPassesTheURLUnchanged) {
    fake->on.startTranscriptionURL.thenReturn(accepted("job-2"));
    fake->on.jobStatus.thenReturn(doneJob("ok"));
    expectResult(call("transcribe_url", {{"url", "ftp://odd url"}, {"model", "m"}, {"persist", false}}), "ok");
    ASSERT_EQ(fake->on.startTranscriptionURL.callCount(), 1u);
    EXPECT_EQ(fake->on.startTranscriptionURL.calls[0],
              (std::tuple<std::string, std::optional<std::string>, bool>{"ftp://odd url", "m", false}));
    // The poll uses the id from the acceptance, "job-2".
    EXPECT_EQ(fake->on.jobStatus.calls[0], std::tuple<std::string>{"job-2"});
}

// The downloader's message is shown as it stands, with no " Try again later." added, unlike
// retryLater errors.
TEST_F(ToolsFixture, TranscribeURLWithoutDownloaderShowsTheApplicationsMessage) {
    fake->on.startTranscriptionURL.thenThrow(
        ClientError::downloaderUnavailable("Install the Media Grabber plugin to transcribe web pages."));
    expectErrorResult(call("transcribe_url", {{"url", "https://example.com/watch"}}),
                      "Install the Media Grabber plugin to transcribe web pages.");
}

// The first start is refused as busy and reported once. The second call succeeds. Its defaults
// differ: without arguments, model is nullopt and force false; with them, "whisper-small" and
// true.
TEST_F(ToolsFixture, TranscribeExistingPassesModelAndForceAndReportsBusyOnce) {
    fake->on.startExistingTranscription.thenThrow(ClientError::retryLater("Another transcription is running"));
    expectErrorResult(call("transcribe_existing", {{"id", "r1"}}),
                      "Another transcription is running. Try again later.");
    fake->on.startExistingTranscription.thenReturn(accepted("job-3"));
    fake->on.jobStatus.thenReturn(doneJob("again"));
    expectResult(call("transcribe_existing", {{"id", "r1"}, {"model", "whisper-small"}, {"force", true}}), "again");

    const auto& calls = fake->on.startExistingTranscription.calls;
    // Two start calls in all: one per tool call. The busy refusal did not make the server retry by
    // itself.
    ASSERT_EQ(calls.size(), 2u) << "no automatic retry";
    EXPECT_EQ(calls[0], (std::tuple<std::string, std::optional<std::string>, bool>{"r1", std::nullopt, false}));
    EXPECT_EQ(calls[1], (std::tuple<std::string, std::optional<std::string>, bool>{"r1", "whisper-small", true}));
}

// A running poll, then a throwing one. The tool ends with the not-ready message, after two polls
// and the single sleep between them.
TEST_F(ToolsFixture, AFailingPollEndsTheToolWithoutRetry) {
    fake->on.startExistingTranscription.thenReturn(accepted("job-1"));
    fake->on.jobStatus.thenReturn(job("running")).thenThrow(ClientError::appNotReady());
    expectErrorResult(call("transcribe_existing", {{"id", "r1"}}), appNotReadyText);
    EXPECT_EQ(fake->on.jobStatus.callCount(), 2u);
    EXPECT_EQ(clock.sleeps.size(), 1u);
}

// The count argument repeats the running answer 500 times before done. 501 polls and 500 seconds
// of sleep show no cap on how long a job is polled.
TEST_F(ToolsFixture, ALongJobIsPolledForAsLongAsItRuns) {
    fake->on.startExistingTranscription.thenReturn(accepted("job-1"));
    fake->on.jobStatus.thenReturn(job("running"), 500).thenReturn(doneJob("finally"));
    expectResult(call("transcribe_existing", {{"id", "r1"}}), "finally");
    EXPECT_EQ(fake->on.jobStatus.callCount(), 501u);
    EXPECT_EQ(clock.slept(), std::chrono::seconds(500));
}

// ---------------------------------------------------------------------------------------------
// Arguments passed through to the application

TEST_F(ToolsFixture, SummarizePassesOptionalTextsOnlyWhenTheyAreTexts) {
    // Three summaries through one server, each ending at the first poll with "S.". Only the first
    // call reads the status; the others reuse it.
    fake->on.startSummary.alwaysReturn(accepted("sum-1"));
    fake->on.summaryJobStatus.alwaysReturn(summaryJob("done", "S."));
    expectResult(call("summarize_transcription", {{"id", "rec-1"}}), "S.");
    expectResult(call("summarize_transcription",
                      {{"id", "rec-1"}, {"prompt_id", "p1"}, {"custom_prompt", "Be brief."}, {"language", "de"}}),
                 "S.");
    // An empty prompt_id passes as "", while a numeric custom_prompt and a null language become
    // nullopt. Only strings are forwarded.
    expectResult(call("summarize_transcription",
                      {{"id", "rec-1"}, {"prompt_id", ""}, {"custom_prompt", 3}, {"language", nullptr}}),
                 "S.");

    using Start =
        std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    const auto& calls = fake->on.startSummary.calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Start{"rec-1", std::nullopt, std::nullopt, std::nullopt}));
    // prompt_id and custom_prompt may both be given and are passed side by side.
    EXPECT_EQ(calls[1], (Start{"rec-1", "p1", "Be brief.", "de"})) << "both a prompt and instructions go through";
    EXPECT_EQ(calls[2], (Start{"rec-1", "", std::nullopt, std::nullopt}));
    for (const auto& [id] : fake->on.summaryJobStatus.calls) EXPECT_EQ(id, "sum-1");
    // One status read over three gated calls shows the server keeps the status it read.
    EXPECT_EQ(fake->on.status.callCount(), 1u) << "the status is read once for the server's life";
}

// Summary: two pending polls then done, so two sleeps. Send: three running polls then done, three
// more sleeps. The clock is shared, so the total is five.
TEST_F(ToolsFixture, SummaryAndSendJobsPollOncePerSecond) {
    fake->on.startSummary.thenReturn(accepted("sum-1"));
    fake->on.summaryJobStatus.thenReturn(summaryJob("pending"), 2).thenReturn(summaryJob("done", "S."));
    fake->on.startSend.thenReturn(accepted("send-1"));
    fake->on.sendJobStatus.thenReturn(sendJob("running", 10), 3).thenReturn(sendJob("done", 100));
    expectResult(call("summarize_transcription", {{"id", "rec-1"}}), "S.");
    EXPECT_EQ(clock.sleeps, (std::vector<VirtualClock::duration>(2, std::chrono::seconds(1))));
    // Only the sleep count matters here, so the send's result is not checked.
    call("send_transcription", {{"id", "rec-1"}, {"destination", "dest-1"}});
    EXPECT_EQ(clock.sleeps, (std::vector<VirtualClock::duration>(5, std::chrono::seconds(1))));
    for (const auto& [id] : fake->on.sendJobStatus.calls) EXPECT_EQ(id, "send-1");
}

// The destination is passed exactly as given, even a name with a space, and never resolved through
// the destination list.
TEST_F(ToolsFixture, SendPassesTheDestinationTextUnchanged) {
    fake->on.startSend.thenReturn(accepted("send-1"));
    fake->on.sendJobStatus.thenReturn(sendJob("done"));
    call("send_transcription", {{"id", "rec-1"}, {"destination", "Team webhook"}});
    ASSERT_EQ(fake->on.startSend.callCount(), 1u);
    EXPECT_EQ(fake->on.startSend.calls[0], (std::tuple<std::string, std::string>{"rec-1", "Team webhook"}));
    EXPECT_EQ(fake->on.destinations.callCount(), 0u) << "no lookup of destinations by name";
}

// An absent scope and the number 5 both become "summarization". An empty string is a text and is
// sent as "". "dictation" passes through as is.
TEST_F(ToolsFixture, CreatePromptScopeDefaultsToSummarizationUnlessItIsAText) {
    fake->on.createPrompt.alwaysReturn(prompt("p9"));
    call("create_prompt", {{"title", "T"}, {"body", "B"}});
    call("create_prompt", {{"title", "T"}, {"body", "B"}, {"scope", 5}});
    call("create_prompt", {{"title", "T"}, {"body", "B"}, {"scope", ""}});
    call("create_prompt", {{"title", "T"}, {"body", "B"}, {"scope", "dictation"}});
    std::vector<std::string> scopes;
    for (const auto& [title, body, scope] : fake->on.createPrompt.calls) {
        EXPECT_EQ(title, "T");
        EXPECT_EQ(body, "B");
        scopes.push_back(scope);
    }
    EXPECT_EQ(scopes, (std::vector<std::string>{"summarization", "summarization", "", "dictation"}));
}

// update_prompt sends a request even with no field to change. An empty title passes as "", while a
// boolean body becomes nullopt.
TEST_F(ToolsFixture, UpdatePromptIsSentEvenWithNothingToChange) {
    fake->on.updatePrompt.alwaysReturn(prompt("p9"));
    call("update_prompt", {{"id", "p9"}});
    call("update_prompt", {{"id", "p9"}, {"title", ""}, {"body", false}});
    using Update = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
    const auto& calls = fake->on.updatePrompt.calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Update{"p9", std::nullopt, std::nullopt}));
    EXPECT_EQ(calls[1], (Update{"p9", "", std::nullopt}));
}

// Destructive tools send exactly one delete request, for exactly the id given, and nothing else.
TEST_F(ToolsFixture, DeletesTouchOnlyWhatTheyName) {
    fake->on.deleteTranscription.alwaysSucceed();
    fake->on.deleteSummary.alwaysSucceed();
    fake->on.deletePrompt.alwaysSucceed();
    fake->on.deleteReplacement.alwaysSucceed();
    expectResult(call("delete_transcription", {{"id", "R/1"}, {"confirm", true}}), "Deleted transcription R/1.");
    expectResult(call("delete_summary", {{"id", "S/1"}}), "Deleted summary S/1.");
    expectResult(call("delete_prompt", {{"id", "P/1"}}), "Deleted prompt P/1.");
    expectResult(call("delete_replacement", {{"id", "X/1"}}), "Deleted replacement X/1.");
    EXPECT_EQ(fake->callLog,
              (Log{"status", "deleteTranscription", "deleteSummary", "deletePrompt", "deleteReplacement"}));
    EXPECT_EQ(fake->on.deleteTranscription.calls, (std::vector<std::tuple<std::string>>{{"R/1"}}));
    EXPECT_EQ(fake->on.deleteSummary.calls, (std::vector<std::tuple<std::string>>{{"S/1"}}));
    EXPECT_EQ(fake->on.deletePrompt.calls, (std::vector<std::tuple<std::string>>{{"P/1"}}));
    EXPECT_EQ(fake->on.deleteReplacement.calls, (std::vector<std::tuple<std::string>>{{"X/1"}}));
}

// A refusal by the gate is not remembered as a failure, and a later call through the same server
// reuses the status once it has been read.
TEST_F(ToolsFixture, AnUnreachableApplicationAtTheGateIsAskedAgainNextTime) {
    fake->on.status.thenThrow(ClientError::connectionFailed("Palavox is not running."));
    fake->on.deleteSummary.alwaysSucceed();
    expectErrorResult(call("delete_summary", {{"id", "S1"}}), "Palavox is not running.");
    expectResult(call("delete_summary", {{"id", "S1"}}), "Deleted summary S1.");
    expectResult(call("delete_summary", {{"id", "S2"}}), "Deleted summary S2.");
    EXPECT_EQ(fake->on.status.callCount(), 2u);
}

}  // namespace
