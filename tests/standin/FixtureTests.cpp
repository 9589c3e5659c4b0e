// SPDX-License-Identifier: Apache-2.0
// The library the stand-in starts with: the fixture compiled into the executable, a fixture file
// named in PALAVOX_STANDIN_FIXTURE, and the refusal of broken ones.

#include "StandinHarness.h"
#include "support/NamedCase.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace standintest {
namespace {

namespace fs = std::filesystem;

// Reads the demo library from the path the build passes in; json::parse throws on an unreadable or
// malformed file, which ends the test with an error.
json demoLibrary() {
    std::ifstream in(PALAVOX_STANDIN_DEMO_LIBRARY, std::ios::binary);
    return json::parse(in);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Unlike EndpointTest it does not start the server in SetUp: each test starts it with the library
// it needs, or launches the process itself.
class FixtureTest : public StandinTest {
  protected:
    std::string fixturePath() const { return folder_.path().string() + "/library.json"; }

    // The file must be written before start so that the server finds it; dump(2) writes the same
    // JSON as indented text.
    void startWith(const json& library) {
        writeFile(fixturePath(), library.dump(2));
        start({{"PALAVOX_STANDIN_FIXTURE", fixturePath()}});
    }
};

// The records the fixture file says the application holds, as the API writes them.
json expectedDetail(const json& recording) {
    // Builds what the detail endpoint should send for one library recording: absent speakers
    // become an empty array, and each segment's speaker id is replaced by the matching speaker
    // object (the last match if ids repeat), so a segment naming S1 gets the object whose id is
    // S1.
    json speakers = recording.value("speakers", json::array());
    json segments = json::array();
    for (const auto& source : recording.value("segments", json::array())) {
        json segment = source;
        if (source.contains("speaker")) {
            for (const auto& speaker : speakers) {
                if (speaker["id"] == source["speaker"]) segment["speaker"] = speaker;
            }
        }
        segments.push_back(segment);
    }
    // Exactly eleven keys, with language and voiceModel defaulting to empty text and segmentCount
    // counted from the segments, so a reply with any other key, such as a duration, does not
    // compare equal.
    return {{"id", recording["id"]},
            {"name", recording["name"]},
            {"category", recording["category"]},
            {"date", recording["date"]},
            {"modified", recording["modified"]},
            {"isTranscribed", recording["isTranscribed"]},
            {"language", recording.value("language", "")},
            {"voiceModel", recording.value("voiceModel", "")},
            {"segmentCount", segments.size()},
            {"speakers", speakers},
            {"segments", segments}};
}

TEST_F(FixtureTest, TheBuiltInLibraryIsTheFixtureFile) {
    start();
    const json library = demoLibrary();

    // Every recording of the file must answer with the record derived from it, which ties the
    // built-in library to the file.
    for (const auto& recording : library["recordings"]) {
        Reply reply = get("/api/v1/transcriptions/" + recording["id"].get<std::string>());
        ASSERT_EQ(reply.status, 200) << reply.raw;
        EXPECT_EQ(reply.bodyJSON(), expectedDetail(recording));
    }
    json prompts = get("/api/v1/prompts").bodyJSON()["prompts"];
    // Prompts, destinations and replacements come back exactly as the file holds them, in its
    // order.
    EXPECT_EQ(prompts, library["prompts"]);
    EXPECT_EQ(get("/api/v1/destinations").bodyJSON()["destinations"], library["destinations"]);
    EXPECT_EQ(get("/api/v1/replacements").bodyJSON(), library["replacements"]);

    json summaries = json::array();
    for (const auto& recording : library["recordings"]) {
        const json listed =
            get("/api/v1/transcriptions/" + recording["id"].get<std::string>() + "/summaries").bodyJSON();
        // Each list entry is a copy given back its transcriptionId, the form summaries take in the
        // file.
        for (auto entry : listed["summaries"]) {
            entry["transcriptionId"] = recording["id"];
            summaries.push_back(entry);
        }
    }
    // Both sides are sorted by id because the API lists summaries per recording, newest first,
    // while the file keeps one flat list in its own order.
    std::sort(summaries.begin(), summaries.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    json expectedSummaries = library["summaries"];
    std::sort(expectedSummaries.begin(), expectedSummaries.end(),
              [](const json& a, const json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(summaries, expectedSummaries);

    json status = get("/api/v1/status").bodyJSON();
    // Only the active ids and the model counts are compared with the file.
    EXPECT_EQ(status["activeVoiceModel"]["id"], library["transcriptionModels"]["active"]);
    EXPECT_EQ(status["activeIntelligenceModel"]["id"], library["aiModels"]["active"]);
    EXPECT_EQ(get("/api/v1/transcription-models").bodyJSON()["models"].size(),
              library["transcriptionModels"]["models"].size());
    EXPECT_EQ(get("/api/v1/ai-models").bodyJSON()["models"].size(), library["aiModels"]["models"].size());
}

// Starting a copy of the executable from another folder, with no fixture variable, shows the
// library travels inside the executable rather than being read from beside the build.
TEST_F(FixtureTest, AnExecutableCopiedAwayFromTheBuildKeepsItsLibrary) {
    const std::string copy = folder_.path().string() + "/elsewhere/palavox-standin";
    fs::create_directories(fs::path(copy).parent_path());
    fs::copy_file(PALAVOX_STANDIN_EXECUTABLE, copy);
    process_ = launchStandin(folder_.path(), {.environment = {{"PALAVOX_SOCKET", socketPath_}}}, copy);
    // Waits up to ten seconds for the socket; standard error is printed if the process never
    // serves.
    ASSERT_TRUE(process_->waitUntilServing(socketPath_, 10s)) << process_->standardError();
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), demoLibrary()["recordings"].size());
}

TEST_F(FixtureTest, AnEmptyOverrideMeansTheBuiltInLibrary) {
    // An empty variable is treated like no variable, so a built-in recording is found.
    start({{"PALAVOX_STANDIN_FIXTURE", ""}});
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId).status, 200);
}

TEST_F(FixtureTest, ALibraryFileReplacesTheBuiltInOne) {
    // A minimal library: the voice models name no active one, the AI model has no modelId, and the
    // recording has no duration, a fractional start time, a labelled segment with a speaker and a
    // commented segment without one.
    const json library = {
        {"transcriptionModels",
         {{"models",
           {{{"id", "tiny"}, {"name", "Tiny"}, {"provider", "Local"}, {"isDownloaded", true}, {"isCloud", false}}}}}},
        {"aiModels",
         {{"active", "llm-1"},
          {"models",
           {{{"id", "llm-1"},
             {"provider", "Local"},
             {"name", "Small LLM"},
             {"isLocal", true},
             {"isAvailable", true}}}}}},
        {"recordings",
         {{{"id", "rec-1"},
           {"name", "Stand-up"},
           {"category", "meeting"},
           {"date", "2024-01-02T03:04:05Z"},
           {"modified", "2024-01-02T03:04:05Z"},
           {"isTranscribed", true},
           {"language", "de"},
           {"voiceModel", "Tiny"},
           {"speakers", {{{"id", "S1"}, {"name", "Kim"}}}},
           {"segments",
            {{{"id", "g1"},
              {"start", 1234.5},
              {"end", 2000.25},
              {"text", "Hallo."},
              {"speaker", "S1"},
              {"label", "Greeting"}},
             {{"id", "g2"}, {"start", 2000.25}, {"end", 3000}, {"text", "Tschüss."}, {"comment", "end"}}}}}}},
        {"summaries",
         {{{"id", "sum-1"}, {"transcriptionId", "rec-1"}, {"createdAt", "2024-01-02T04:00:00Z"}, {"text", "Short."}}}},
        {"destinations", json::array()},
        {"prompts",
         {{{"id", "p-1"},
           {"title", "Notes"},
           {"body", "Write notes."},
           {"scope", "summarization"},
           {"isBuiltIn", true}}}},
        {"replacements", {{"caseSensitive", true}, {"items", json::array()}}},
    };
    startWith(library);

    json status = get("/api/v1/status").bodyJSON();
    EXPECT_FALSE(status.contains("activeVoiceModel"));  // no active model in this library
    EXPECT_EQ(status["activeIntelligenceModel"]["displayName"], "Small LLM");
    // An absent modelId is left out of the listed model.
    EXPECT_FALSE(get("/api/v1/ai-models").bodyJSON()["models"][0].contains("modelId"));

    json rows = get("/api/v1/transcriptions").bodyJSON()["transcriptions"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].contains("duration"));
    json detail = get("/api/v1/transcriptions/rec-1").bodyJSON();
    EXPECT_EQ(detail, expectedDetail(library["recordings"][0]));
    // The fractional start time comes back as the same double.
    EXPECT_EQ(detail["segments"][0]["start"].get<double>(), 1234.5);
    EXPECT_EQ(detail["segments"][0]["speaker"], json({{"id", "S1"}, {"name", "Kim"}}));
    // As the only recording, and a transcribed one, it is also the most recent.
    EXPECT_EQ(get("/api/v1/transcriptions/recent").bodyJSON()["id"], "rec-1");
    EXPECT_EQ(get("/api/v1/transcriptions/rec-1/summary").bodyJSON()["summary"], "Short.");

    EXPECT_TRUE(get("/api/v1/destinations").bodyJSON()["destinations"].empty());
    EXPECT_EQ(get("/api/v1/replacements").bodyJSON(), library["replacements"]);
    // Built-in prompts of a library file are as protected as those of the built-in library.
    EXPECT_EQ(sendRaw("DELETE", "/api/v1/prompts/p-1", "").status, 403);
    // The file replaces the built-in library rather than adding to it, so a built-in recording is
    // unknown here.
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId).status, 404);
}

// One broken library: text is a function, so the file's contents are produced when the case runs.
struct BrokenFixture {
    const char* name;
    std::function<std::string()> text;
    std::string problem;  // what the message says after the file name
};

// Each call reads the demo library anew and applies the edit, so no case sees another's changes.
std::function<std::string()> edited(std::function<void(json&)> edit) {
    return [edit] {
        json library = demoLibrary();
        edit(library);
        return library.dump(2);
    };
}

class BrokenFixtureTest : public FixtureTest, public ::testing::WithParamInterface<BrokenFixture> {};

TEST_P(BrokenFixtureTest, StopsTheStartWithTheReason) {
    writeFile(fixturePath(), GetParam().text());
    // Launched directly with the socket and fixture variables; the process must then exit with
    // status 1 within ten seconds.
    process_ = launchStandin(
        folder_.path(), {.environment = {{"PALAVOX_SOCKET", socketPath_}, {"PALAVOX_STANDIN_FIXTURE", fixturePath()}}});
    EXPECT_EQ(process_->waitForExit(10s), 1);
    // The message quotes the file path and then the problem, which names the JSON path of the
    // fault before its reason.
    const std::string expected = "palavox-standin: fixture \"" + fixturePath() + "\": " + GetParam().problem;
    EXPECT_NE(process_->standardError().find(expected), std::string::npos) << process_->standardError();
    // Nothing on standard output and no socket file left behind.
    EXPECT_EQ(process_->standardOutput(), "");
    EXPECT_FALSE(fs::exists(socketPath_));
    process_.reset();
}

// Problems are reported at their path, with dotted keys and [index] steps: parse failures, a
// non-object top level, missing or unknown keys at any depth, wrong types, a fractional duration,
// empty or duplicate ids, and references to a speaker, recording or model that does not exist. The
// Empty case fixes only the prefix, since the parser's own wording follows it.
INSTANTIATE_TEST_SUITE_P(
    Libraries, BrokenFixtureTest,
    ::testing::Values(
        BrokenFixture{"NotJSON", [] { return std::string("{\"recordings\": ["); }, "not JSON: parse error at line 1"},
        BrokenFixture{"Empty", [] { return std::string(); }, "not JSON: "},
        BrokenFixture{"NotAnObject", [] { return std::string("[]"); }, "top level: expected an object, found array"},
        BrokenFixture{"MissingSection", edited([](json& l) { l.erase("destinations"); }), "destinations: is required"},
        BrokenFixture{"MisspeltKey", edited([](json& l) { l["recordings"][0]["durration"] = 1; }),
                      "recordings[0].durration: unknown key"},
        BrokenFixture{"UnknownTopLevelKey", edited([](json& l) { l["extras"] = json::array(); }),
                      "extras: unknown key"},
        BrokenFixture{"WrongType", edited([](json& l) { l["recordings"][1]["isTranscribed"] = "yes"; }),
                      "recordings[1].isTranscribed: expected true or false, found string"},
        BrokenFixture{"FractionalDuration", edited([](json& l) { l["recordings"][0]["duration"] = 1.5; }),
                      "recordings[0].duration: expected a whole number, found 1.5"},
        BrokenFixture{"TimeNotANumber", edited([](json& l) { l["recordings"][0]["segments"][2]["start"] = "0"; }),
                      "recordings[0].segments[2].start: expected a number, found string"},
        BrokenFixture{"SegmentWithoutText", edited([](json& l) { l["recordings"][2]["segments"][0].erase("text"); }),
                      "recordings[2].segments[0].text: is required"},
        BrokenFixture{"DuplicateId", edited([](json& l) { l["prompts"][1]["id"] = l["prompts"][0]["id"]; }),
                      "prompts[1].id: duplicate id \"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0001\""},
        BrokenFixture{"EmptyId", edited([](json& l) { l["destinations"][0]["id"] = ""; }),
                      "destinations[0].id: must not be empty"},
        BrokenFixture{"UnknownSpeaker", edited([](json& l) { l["recordings"][0]["segments"][1]["speaker"] = "SPK-9"; }),
                      "recordings[0].segments[1].speaker: no speaker of this recording has the id \"SPK-9\""},
        BrokenFixture{"SummaryOfNoRecording", edited([](json& l) { l["summaries"][0]["transcriptionId"] = "nope"; }),
                      "summaries[0].transcriptionId: no recording has the id \"nope\""},
        BrokenFixture{"UnknownActiveModel", edited([](json& l) { l["transcriptionModels"]["active"] = "nope"; }),
                      "transcriptionModels.active: no model has the id \"nope\""},
        BrokenFixture{"UnknownPromptScope", edited([](json& l) { l["prompts"][0]["scope"] = "email"; }),
                      "prompts[0].scope: expected \"summarization\" or \"dictation\", found \"email\""},
        BrokenFixture{"ReplacementsNotAnObject", edited([](json& l) { l["replacements"] = json::array(); }),
                      "replacements: expected an object, found array"}),
    testsupport::caseName);

// relativePath is joined directly to the folder path, so it begins with a slash; reason is the
// text expected after the quoted path.
struct UnreadableFixture {
    const char* name;
    std::string relativePath;  // inside the test folder
    std::string reason;
};

class UnreadableFixtureTest : public FixtureTest, public ::testing::WithParamInterface<UnreadableFixture> {};

TEST_P(UnreadableFixtureTest, StopsTheStartWithTheReason) {
    const std::string path = folder_.path().string() + GetParam().relativePath;
    // Created for every case so that the Folder case names a directory; the Missing case's file is
    // never written.
    fs::create_directories(folder_.path().string() + "/folder");
    process_ = launchStandin(folder_.path(),
                             {.environment = {{"PALAVOX_SOCKET", socketPath_}, {"PALAVOX_STANDIN_FIXTURE", path}}});
    EXPECT_EQ(process_->waitForExit(10s), 1);
    // Unreadable files use the cannot read fixture prefix, distinct from the one for invalid
    // contents.
    const std::string expected = "palavox-standin: cannot read fixture \"" + path + "\": " + GetParam().reason;
    EXPECT_NE(process_->standardError().find(expected), std::string::npos) << process_->standardError();
    EXPECT_FALSE(fs::exists(socketPath_));
    process_.reset();
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFixtureTest,
                         ::testing::Values(UnreadableFixture{"Missing", "/missing.json", "No such file or directory"},
                                           UnreadableFixture{"Folder", "/folder", "not a regular file"}),
                         testsupport::caseName);

}  // namespace
}  // namespace standintest
