// SPDX-License-Identifier: Apache-2.0
// The transcribe and export commands, run as the real palavox binary against palavox-standin.

#include "CommandTestSupport.h"

#include "support/NamedCase.h"
#include "support/ProcessHarness.h"
#include "support/TempFolder.h"
#include "support/RunSync.h"

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/Formatters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::StandinProcess;
using testsupport::TempFolder;

namespace {

namespace fs = std::filesystem;

using clitest::expectFailure;
using clitest::palavox;
using clitest::standin;

using testsupport::entries;
using testsupport::operator<<;
using testsupport::readFile;
using testsupport::writeFile;

// What a palavox run leaves on standard error while it waits for a transcription job: bars
// (carriage return first), "Transcribing…" on a line of its own, and the final line feed.
bool isJobProgressStream(const std::string& text) {
    // The pattern accepts any number of progress bars, each being a carriage return, an optional
    // marker character and space, eight cells of '#' or '-', a space and a percentage of one to
    // three digits. After the bars there may be one "Transcribing…" line, followed by more bars,
    // and then exactly one closing line feed. For example, "\r[####----] 50%\n" matches as one bar
    // and the final line feed. An empty standard error does not match, because the last "\n" is
    // required. The regex is static, so it is compiled once for all callers.
    static const std::regex stream(
        "(\r(\xE2\x87\xA3 )?\\[[#-]{8}\\] [0-9]{1,3}%)*"
        "(\n?Transcribing\xE2\x80\xA6\n(\r\xE2\x87\xA3 \\[[#-]{8}\\] [0-9]{1,3}%)*)?"
        "\n");
    // regex_match must cover the whole text, so a stray warning or error line anywhere in standard
    // error makes the check fail.
    return std::regex_match(text, stream);
}

// Checks that need no application: PALAVOX_SOCKET names a socket nobody serves, so any attempt
// to connect would end with the "not auto-launching" message and status 2.
class OfflineTest : public testing::Test {
  protected:
    // A fresh folder for each test gives every run its own unused socket path, so one test never
    // reaches a socket from another.
    TempFolder folder;

    ProcessResult run(std::vector<std::string> arguments) {
        // Only the arguments and PALAVOX_SOCKET are set here; the other ProcessOptions fields keep
        // their defaults.
        return runProcess(palavox, {.arguments = std::move(arguments),
                                    .environment = {{"PALAVOX_SOCKET", (folder.path() / "none.sock").string()}}});
    }
};

struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;
    // The message is compared with StartsWith, so an empty message only checks that standard error
    // begins with "Error: ".
    std::string message;  // after "Error: "
};

// Each UsageCase becomes its own test instance, named through testsupport::caseName.
class UsageErrors : public OfflineTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitSixtyFourBeforeConnecting) {
    const auto result = run(GetParam().arguments);
    // Status 64 together with the absence of "auto-launching" shows that the argument check ended
    // the run before any connection was tried.
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_THAT(result.standardError, StartsWith("Error: " + GetParam().message));
    EXPECT_THAT(result.standardError, Not(HasSubstr("auto-launching")));
    EXPECT_EQ(result.standardOutput, "");
}

// Empty strings still count as given, so "" with --id "" is the file-and-id conflict, not a
// missing source. "MD", "docx" and an attached "-oout.txt" are all rejected at parse time, and
// only the "Error: " prefix is checked for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    testing::Values(
        UsageCase{"NothingToTranscribe", {"transcribe"}, "Pass a file, a URL, or --id.\n"},
        UsageCase{"JsonAloneStillNeedsASource", {"transcribe", "--json"}, "Pass a file, a URL, or --id.\n"},
        UsageCase{"FileAndId", {"transcribe", "a.mp3", "--id", "X"}, "Pass either a file/URL or --id, not both.\n"},
        UsageCase{"FileAndIdWithMore",
                  {"transcribe", "a.mp3", "--id", "X", "--no-persist", "--force"},
                  "Pass either a file/URL or --id, not both.\n"},
        UsageCase{"EmptyFileAndId", {"transcribe", "", "--id", ""}, "Pass either a file/URL or --id, not both.\n"},
        UsageCase{"ForceWithAFile", {"transcribe", "a.mp3", "--force"}, "--force only applies to --id.\n"},
        UsageCase{
            "NoPersistWithId", {"transcribe", "--id", "X", "--no-persist"}, "--no-persist can't be used with --id.\n"},
        UsageCase{"FormatIsCaseSensitive", {"transcribe", "a.mp3", "--format", "MD"}, ""},
        UsageCase{"ExportNeedsAnId", {"export"}, ""},
        UsageCase{"ExportFormatUnknown", {"export", "X", "--format", "docx"}, ""},
        UsageCase{"ShortOutputTakesTheNextWordOnly", {"export", "X", "-oout.txt"}, ""}),
    testsupport::caseName);

// This conflict exits with 1 and an exact message that has no "Error: " prefix, unlike the usage
// errors that exit with 64. The formats txt and json are allowed with --json, as the next test
// shows.
TEST_F(OfflineTest, JsonWithASubtitleFormatFailsBeforeConnecting) {
    for (const std::string format : {"srt", "vtt", "md"}) {
        const auto result = run({"transcribe", "a.mp3", "--json", "--format", format});
        EXPECT_EQ(result.exitCode, 1) << format;
        EXPECT_EQ(result.standardError, "Pass either --json or --format, not both.\n") << format;
        EXPECT_EQ(result.standardOutput, "");
    }
}

// Each of these combinations gets past every argument check, which is why the run reaches the
// connection attempt. They are --json with txt or json, --no-persist followed by --persist with
// --id, --force with --model, and -o with its value as a separate word.
TEST_F(OfflineTest, ChecksThatPassGoOnToConnect) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"transcribe", "a.mp3", "--json", "--format", "txt"},
                                               {"transcribe", "a.mp3", "--json", "--format", "json"},
                                               {"transcribe", "--id", "X", "--no-persist", "--persist"},
                                               {"transcribe", "--id", "X", "--force", "--model", "M"},
                                               {"export", "X", "-o", "out.txt"}}) {
        const auto result = run(arguments);
        // arguments[1] labels the failing case: the file, "--id" or the export id.
        EXPECT_EQ(result.exitCode, 2) << arguments[1];
        EXPECT_THAT(result.standardError, HasSubstr("not auto-launching")) << arguments[1];
    }
}

// Help goes to standard output with status 0 and needs no connection. Only the listed pieces are
// matched, so the wording around them and their order are free.
TEST_F(OfflineTest, HelpShowsTheDeclarations) {
    const auto transcribe = run({"transcribe", "--help"});
    EXPECT_EQ(transcribe.exitCode, 0);
    for (const std::string text :
         {"Transcribe an audio or video file, an http(s) URL (YouTube etc.), or a", "<file>", "--id <id>", "--force",
          "--model <model>", "--persist", "--no-persist", "--json", "--format <format>",
          "Path to the media file, or an http(s) URL.", "Output format: txt, srt, vtt, json, or md."}) {
        EXPECT_THAT(transcribe.standardOutput, HasSubstr(text));
    }
    const auto exportHelp = run({"export", "--help"});
    EXPECT_EQ(exportHelp.exitCode, 0);
    for (const std::string text : {"Export a transcript to txt, srt, vtt, json, or md.", "<id>", "Transcription id.",
                                   "-o, --output <output>", "Write to this file instead of stdout."}) {
        EXPECT_THAT(exportHelp.standardOutput, HasSubstr(text));
    }
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in

class AppTest : public testing::Test {
  protected:
    TempFolder folder;
    std::unique_ptr<StandinProcess> app;

    // Jobs finish almost at once unless a test asks for a slower application.
    void start(std::map<std::string, std::string> environment = {}) {
        // emplace leaves an existing key untouched, so a caller's own PALAVOX_STANDIN_JOB_MS wins.
        // For example, start({{"PALAVOX_STANDIN_JOB_MS", "500"}}) keeps 500, while start() gets
        // "1".
        environment.emplace("PALAVOX_STANDIN_JOB_MS", "1");
        app = std::make_unique<StandinProcess>(standin, std::move(environment));
    }
    void SetUp() override {
        if (!app) start();
    }

    ProcessResult run(std::vector<std::string> arguments) {
        return runProcess(palavox, {.arguments = std::move(arguments), .environment = app->clientEnvironment()});
    }

    // The application seen directly, to check what the commands did.
    PalavoxAPI::APIClient client() const {
        // A second connection to the same socket reads the application's state directly, without
        // going through the command under test.
        return PalavoxAPI::APIClient(PalavoxAPI::UnixHTTPClient{app->socketPath()});
    }
    std::vector<PalavoxAPI::TranscriptionSummaryRow> recordings() const {
        auto api = client();
        // runSync blocks until the asynchronous call finishes, so the list reflects the state at
        // the moment of the call.
        return testsupport::runSync(api.transcriptions());
    }
    PalavoxAPI::TranscriptionDetail transcript(const std::string& id) const {
        auto api = client();
        return testsupport::runSync(api.transcription(id));
    }
    std::string recordingId(bool transcribed) const {
        auto api = client();
        // The rows are filtered by whether they are transcribed, and the first match is used. An
        // empty result throws, so a test fails loudly instead of running with an empty id.
        const auto rows = testsupport::runSync(api.transcriptions(transcribed));
        if (rows.empty()) throw std::runtime_error("the stand-in has no such recording");
        return rows.front().id;
    }
    fs::path mediaFile(const std::string& name = "clip.mp3") {
        const fs::path path = folder.path() / name;
        // The 4096 'm' bytes are not real media; only the file's name and size matter to the
        // checks. Calling this twice with the same name overwrites one file and returns the same
        // path.
        writeFile(path, std::string(4096, 'm'));
        return path;
    }
};

// Counting before and after proves that exactly one recording was added and that it carries the
// file's name. Standard error must hold nothing but progress output.
TEST_F(AppTest, TranscribesALocalFileAndSavesIt) {
    const auto before = recordings().size();
    const auto result = run({"transcribe", mediaFile().string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, StartsWith("This is the transcript of clip.mp3."));
    EXPECT_EQ(result.standardOutput.back(), '\n');
    EXPECT_TRUE(isJobProgressStream(result.standardError)) << result.standardError;
    const auto after = recordings();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& row) { return row.name == "clip.mp3"; }));
}

// With --no-persist the transcript is still printed, but the history count must not change.
TEST_F(AppTest, NoPersistLeavesHistoryAlone) {
    const auto before = recordings().size();
    const auto result = run({"transcribe", mediaFile().string(), "--no-persist"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(recordings().size(), before);
}

// Each format is told apart by its opening bytes: srt starts with an index of 1 and a comma before
// the milliseconds, vtt with a header and a dot before the milliseconds, and md with a bold
// speaker label and a time.
TEST_F(AppTest, SubtitleFormatsOfALocalFile) {
    const auto srt = run({"transcribe", mediaFile().string(), "--format", "srt"});
    ASSERT_EQ(srt.exitCode, 0) << srt.standardError;
    EXPECT_THAT(srt.standardOutput, StartsWith("1\n00:00:00,000 --> "));
    const auto vtt = run({"transcribe", mediaFile().string(), "--format", "vtt"});
    EXPECT_THAT(vtt.standardOutput, StartsWith("WEBVTT\n\n\n00:00:00.000 --> "));
    const auto md = run({"transcribe", mediaFile().string(), "--format", "md"});
    EXPECT_THAT(md.standardOutput, StartsWith("**Speaker 1** [0:00]\n"));
}

TEST_F(AppTest, JsonPrintsTheWholeJobStatus) {
    // --json alone, --format json, and --json with --format txt must all give the same JSON
    // output.
    for (const auto& flags :
         std::vector<std::vector<std::string>>{{"--json"}, {"--format", "json"}, {"--json", "--format", "txt"}}) {
        std::vector<std::string> arguments{"transcribe", mediaFile().string()};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        // The trailing line feed is dropped before parsing; any other extra text would make parse
        // throw.
        const std::string text = result.standardOutput.substr(0, result.standardOutput.size() - 1);
        const auto json = nlohmann::json::parse(text);
        EXPECT_EQ(json.at("status"), "done");
        EXPECT_TRUE(json.at("segments").is_array());
        // nlohmann::json keeps keys in sorted order and dump() writes without spaces. Printed text
        // that was indented, or ordered as {"b":1,"a":2}, would re-dump differently and fail this
        // check.
        EXPECT_EQ(json.dump(), text);  // compact, keys sorted at every level
    }
}

TEST_F(AppTest, TranscribesAURLAsTyped) {
    // The scheme is in capitals, and the expected transcript shows the %20 in the name as a space.
    const auto result = run({"transcribe", "HTTPS://media.example.com/Talk%20One.mp3"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, StartsWith("This is the transcript of Talk One.mp3."));
    EXPECT_TRUE(isJobProgressStream(result.standardError)) << result.standardError;
}

TEST_F(AppTest, OtherSchemesAreLocalPaths) {
    for (const std::string word : {"ftp://media.example.com/a.mp3", "http:/media.example.com/a.mp3"}) {
        const auto result = run({"transcribe", word});
        EXPECT_EQ(result.exitCode, 1) << word;
        EXPECT_THAT(result.standardError, HasSubstr("No such file or directory")) << word;
    }
}

// A missing path and a folder both exit with 1 and report the system's reason for it. The
// unchanged count shows that nothing reached the application.
TEST_F(AppTest, MissingFileOrFolderSendsNothing) {
    const auto before = recordings().size();
    const auto missing = run({"transcribe", (folder.path() / "absent.mp3").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.standardError, HasSubstr("absent.mp3"));
    EXPECT_THAT(missing.standardError, HasSubstr("No such file or directory"));
    EXPECT_EQ(missing.standardOutput, "");
    const auto directory = run({"transcribe", folder.path().string()});
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_THAT(directory.standardError, HasSubstr("Is a directory"));
    EXPECT_EQ(recordings().size(), before);
}

// A device or FIFO as media would block the command or read without end: refused at once.
TEST_F(AppTest, MediaThatIsNotARegularFileIsRefusedAndNothingIsSent) {
    const auto before = recordings().size();
    const fs::path fifo = folder.path() / "pipe.m4a";
    // The FIFO has no writer, so any attempt to open and read it would wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero is a device, /dev/stdin is whatever runProcess attaches to standard input, fed
    // "not media" here, and the last path is the FIFO. The message must match exactly, with the
    // path quoted.
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/stdin"), fifo.string()}) {
        const auto result = runProcess(
            palavox,
            {.arguments = {"transcribe", path}, .environment = app->clientEnvironment(), .standardInput = "not media"});
        EXPECT_EQ(result.exitCode, 1) << path;
        EXPECT_EQ(result.standardError, "Cannot read \"" + path + "\": Not a regular file\n") << path;
        EXPECT_EQ(result.standardOutput, "") << path;
    }
    EXPECT_EQ(recordings().size(), before);
}

// A pseudo file reports 0 bytes yet has content: no length can be announced for it.
TEST_F(AppTest, MediaWhoseSizeIsNotItsContentIsRefusedAndNothingIsSent) {
    const auto before = recordings().size();
    // These files report a size of 0 in stat yet yield text when read.
    for (const std::string path : {"/proc/version", "/proc/self/status"}) {
        const auto result = run({"transcribe", path});
        EXPECT_EQ(result.exitCode, 1) << path;
        EXPECT_EQ(result.standardError,
                  "Cannot read \"" + path + "\": Size cannot be known (the file reports 0 bytes but is not empty)\n")
            << path;
        EXPECT_EQ(result.standardOutput, "") << path;
    }
    EXPECT_EQ(recordings().size(), before);
}

TEST_F(AppTest, TranscribesAnExistingRecordingInPlace) {
    // recordingId(false) picks a recording that has not been transcribed yet, so the first run is
    // allowed without --force.
    const std::string id = recordingId(false);
    const auto result = run({"transcribe", "--id", id});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_FALSE(result.standardOutput.empty());
    EXPECT_TRUE(transcript(id).isTranscribed);

    // Once transcribed, only --force transcribes it again.
    const auto again = run({"transcribe", "--id", id});
    // A repeat run without --force comes back from the application as 409, which the command shows
    // as "API error" and exit 1.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.standardError, StartsWith("API error (409): "));
    // --force replaces the transcript, and a format may be combined with it; srt output starts
    // with the cue number 1.
    const auto forced = run({"transcribe", "--id", id, "--force", "--format", "srt"});
    EXPECT_EQ(forced.exitCode, 0) << forced.standardError;
    EXPECT_THAT(forced.standardOutput, StartsWith("1\n"));
}

TEST_F(AppTest, UnknownRecordingIdIsAnAPIError) {
    // An id the application does not know comes back as 404; the command prints nothing on
    // standard output and exits with 1.
    const auto result = run({"transcribe", "--id", "no-such-recording"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.standardError, StartsWith("API error (404): "));
    EXPECT_EQ(result.standardOutput, "");
}

struct AppFailureCase {
    std::string name;
    std::map<std::string, std::string> environment;
    // Every "{file}" word is replaced with the path of a freshly written clip.mp3 before the run.
    std::vector<std::string> arguments;  // "{file}" stands for a media file
    // The codes used are 1 for a job or API failure, 75 for busy, and 2 for a feature or plug-in
    // the application lacks.
    int exitCode;
    std::string message;
};

class AppFailures : public AppTest, public testing::WithParamInterface<AppFailureCase> {
  protected:
    void SetUp() override { start(GetParam().environment); }
};

TEST_P(AppFailures, ShowTheMessageAndExitWithItsCode) {
    std::vector<std::string> arguments = GetParam().arguments;
    for (auto& word : arguments) {
        if (word == "{file}") word = mediaFile().string();
    }
    // expectFailure checks the status and matches standard error against the given matcher.
    expectFailure(run(arguments), GetParam().exitCode, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFailures,
    testing::Values(AppFailureCase{"FailedJob",
                                   {{"PALAVOX_STANDIN_FAIL_JOBS", "transcription"}},
                                   {"transcribe", "{file}"},
                                   1,
                                   "\nTranscription failed: the audio track could not be decoded.\n"},
                    AppFailureCase{"Busy",
                                   {{"PALAVOX_STANDIN_BUSY", "recording_active"}},
                                   {"transcribe", "{file}"},
                                   75,
                                   " Try again later.\n"},
                    AppFailureCase{"NoURLFeature",
                                   {{"PALAVOX_STANDIN_FEATURES", "transcribe_existing"}},
                                   {"transcribe", "https://example.com/a.mp3"},
                                   2,
                                   "Palavox 1.39 does not support URL transcription. Update Palavox.\n"},
                    AppFailureCase{"NoExistingFeature",
                                   {{"PALAVOX_STANDIN_FEATURES", "url_transcription"}},
                                   {"transcribe", "--id", "X"},
                                   2,
                                   "Palavox 1.39 does not support transcribing existing recordings. Update Palavox.\n"},
                    AppFailureCase{"NoDownloader",
                                   {{"PALAVOX_STANDIN_NO_DOWNLOADER", "1"}},
                                   {"transcribe", "https://www.example.com/watch?v=1"},
                                   2,
                                   "Media Grabber plug-in"}),
    testsupport::caseName);

// Each status poll moves a job a quarter of the way, so palavox's four polls find it at the same
// points on any machine: twice downloading, once transcribing, then done.
class SlowAppTest : public AppTest {
  protected:
    // Only the poll count is set here; start() adds the 1 ms job time as usual.
    void SetUp() override { start({{"PALAVOX_STANDIN_JOB_POLLS", "4"}}); }
};

TEST_F(SlowAppTest, AURLJobShowsDownloadBarsThenTranscribing) {
    const auto result = run({"transcribe", "https://media.example.com/long.mp3"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(isJobProgressStream(result.standardError)) << result.standardError;
    // This is the exact stream: a bar at 25%, a bar at 100%, a line feed, "Transcribing…" with its
    // line feed, and the final line feed. It is one of the forms that isJobProgressStream accepts.
    EXPECT_EQ(result.standardError,
              "\r\xE2\x87\xA3 [##------] 25%\r\xE2\x87\xA3 [########] 100%\nTranscribing\xE2\x80\xA6\n\n");
}

// ---------------------------------------------------------------------------------------------
// export

class ExportFormats : public AppTest, public testing::WithParamInterface<PalavoxAPI::ExportFormat> {};

TEST_P(ExportFormats, PrintsTheRenderedTranscript) {
    const std::string id = recordingId(true);
    // The expected text comes from the same Formatters, applied to what the application returns
    // for this id, so the command must render it the same way.
    const std::string expected = PalavoxAPI::Formatters::render(transcript(id), GetParam());
    const auto result = run({"export", id, "--format", std::string(PalavoxAPI::rawValue(GetParam()))});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // On standard output the command adds one line feed after non-empty text and prints nothing
    // when the rendering is empty. Export shows no progress, so standard error stays empty.
    EXPECT_EQ(result.standardOutput, expected.empty() ? "" : expected + "\n");
    EXPECT_EQ(result.standardError, "");
}

TEST_P(ExportFormats, WritesTheRenderedTranscriptToAFile) {
    const std::string id = recordingId(true);
    const std::string format(PalavoxAPI::rawValue(GetParam()));
    const std::string path = (folder.path() / ("out." + format)).string();
    const auto result = run({"export", id, "--format", format, "-o", path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Wrote " + format + " transcript to " + path + ".\n");
    // Unlike standard output, the file holds the rendering byte for byte, with no added line feed.
    EXPECT_EQ(readFile(path), PalavoxAPI::Formatters::render(transcript(id), GetParam()));
    // Only the target may remain in the folder, so no temporary or backup file is left next to it.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"out." + format});
}

// One instance runs for each entry of allExportFormats, each named by its raw format word.
INSTANTIATE_TEST_SUITE_P(Formats, ExportFormats, testing::ValuesIn(PalavoxAPI::allExportFormats),
                         [](const auto& testInfo) { return std::string(PalavoxAPI::rawValue(testInfo.param)); });

TEST_F(AppTest, ExportDefaultsToPlainText) {
    const std::string id = recordingId(true);
    // Without --format the long --output spelling still works, and the file receives plain text.
    const auto result = run({"export", id, "--output", (folder.path() / "t").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(readFile(folder.path() / "t"), PalavoxAPI::Formatters::plainText(transcript(id)));
}

TEST_F(AppTest, ExportReplacesAnExistingFile) {
    const std::string id = recordingId(true);
    const fs::path path = folder.path() / "t.txt";
    // The old file is 100000 bytes, far longer than the transcript, so an export that overwrote it
    // in place without cutting it short would leave a tail of 'x' behind.
    writeFile(path, std::string(100000, 'x'));
    const auto result = run({"export", id, "-o", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(readFile(path), PalavoxAPI::Formatters::plainText(transcript(id)));
}

TEST_F(AppTest, ExportOfAnUnknownIdWritesNoFile) {
    const fs::path path = folder.path() / "t.txt";
    writeFile(path, "kept");
    // The API failure comes before anything is written: the existing file keeps "kept" and no
    // extra entry appears.
    const auto result = run({"export", "no-such-recording", "-o", path.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.standardError, StartsWith("API error (404): "));
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
}

TEST_F(AppTest, ExportToAnUnwritableTargetFailsCleanly) {
    const std::string id = recordingId(true);
    const fs::path missingFolder = folder.path() / "absent" / "t.txt";
    // A target in a folder that does not exist fails with 1, and the message names the full path.
    const auto missing = run({"export", id, "-o", missingFolder.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.standardError, HasSubstr(missingFolder.string()));
    EXPECT_EQ(missing.standardOutput, "");

    fs::create_directory(folder.path() / "target");
    // A target that is a folder fails. Neither the folder nor its parent gains any file.
    const auto directory = run({"export", id, "-o", (folder.path() / "target").string()});
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_NE(directory.standardError, "");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_empty(folder.path() / "target"));
}

TEST_F(AppTest, ExportKeepsThePermissionsOfTheFileItReplaces) {
    const std::string id = recordingId(true);
    const fs::path path = folder.path() / "t.txt";
    writeFile(path, "old");
    // The file is made 0600, narrower than what a new file would get under the umask set below.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // The umask is inherited by the child. A newly made file would get 0666 & ~022 = 0644, so
    // getting 0600 back shows the old mode was carried over. The test's own umask is restored
    // right after the run.
    const mode_t savedMask = ::umask(022);
    const auto result = run({"export", id, "-o", path.string()});
    ::umask(savedMask);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(path), PalavoxAPI::Formatters::plainText(transcript(id)));
}

TEST_F(AppTest, ExportThroughALinkWritesTheFileItNames) {
    const std::string id = recordingId(true);
    fs::create_directory(folder.path() / "kept");
    writeFile(folder.path() / "kept" / "t.txt", "old");
    // The link is relative to its own folder, and the export must resolve it that way.
    fs::create_symlink("kept/t.txt", folder.path() / "latest.txt");
    const std::string path = (folder.path() / "latest.txt").string();
    const auto result = run({"export", id, "-o", path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Wrote txt transcript to " + path + ".\n");
    // The link is still the same link afterwards; only the file it names received the text, and
    // nothing else was left in "kept".
    EXPECT_EQ(fs::read_symlink(path), "kept/t.txt");
    EXPECT_EQ(readFile(folder.path() / "kept" / "t.txt"), PalavoxAPI::Formatters::plainText(transcript(id)));
    EXPECT_EQ(entries(folder.path() / "kept"), std::vector<std::string>{"t.txt"});
}

TEST_F(AppTest, ExportIntoAFIFOWritesThroughIt) {
    const std::string id = recordingId(true);
    const fs::path path = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // A reader is there first, so the export need not wait for one.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto result = run({"export", id, "--format", "srt", "-o", path.string()});
    std::string received;
    char buffer[4096];
    // The loop stops at end of file, once palavox has closed its end, or at -1 when nothing more
    // is buffered.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(received, PalavoxAPI::Formatters::render(transcript(id), PalavoxAPI::ExportFormat::srt));
    // The FIFO must still be a FIFO afterwards: it was written through, not replaced by a regular
    // file.
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"pipe"});
}

TEST_F(AppTest, ExportToDevStdoutOnAPipeWritesIntoThePipe) {
    const std::string id = recordingId(true);
    const auto result = run({"export", id, "-o", "/dev/stdout"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The transcript and the confirmation line share the same standard output, in that order.
    EXPECT_EQ(result.standardOutput,
              PalavoxAPI::Formatters::plainText(transcript(id)) + "Wrote txt transcript to /dev/stdout.\n");
}

// A path that names a descriptor palavox already holds gets the text as printing to it would: at the
// descriptor's place in its file, after what the shell wrote there, with nothing replaced or made.
struct HeldDescriptorCase {
    std::string name;
    // In the shell, $0 is the palavox path, $1 the recording id, and $2 the test's folder; every
    // script runs inside that folder.
    std::string script;  // $0 palavox, $1 the recording, $2 the folder
    std::string target;  // as the path was given
    std::string before;  // what `f` holds ahead of the transcript
    // The placeholder is 14 characters long and is swapped for the "Wrote txt transcript to
    // <target>." line.
    std::string after;   // and after it; "<confirmation>" when palavox's own line goes to `f` too
};

using testsupport::operator<<;

class HeldDescriptors : public AppTest, public testing::WithParamInterface<HeldDescriptorCase> {};

// Each script runs through /bin/sh -c, so the shell decides where descriptors point before palavox
// starts. The test then reads the file f.
TEST_P(HeldDescriptors, GetTheTranscriptWhereTheyStand) {
    const std::string id = recordingId(true);
    const auto result =
        runProcess("/bin/sh", {.arguments = {"-c", GetParam().script, palavox.string(), id, folder.path().string()},
                               .environment = app->clientEnvironment()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::string confirmation = "Wrote txt transcript to " + GetParam().target + ".\n";
    std::string after = GetParam().after;
    const auto mark = after.find("<confirmation>");
    // 14 is the length of "<confirmation>". For example, in BetweenTwoLines f must hold
    // "header\n", then the transcript, then "Wrote txt transcript to /dev/stdout.\n", then
    // "footer\n".
    if (mark != std::string::npos) after.replace(mark, 14, confirmation);
    EXPECT_EQ(readFile(folder.path() / "f"),
              GetParam().before + PalavoxAPI::Formatters::plainText(transcript(id)) + after);
    // When the confirmation went into f, the captured standard output is empty; otherwise the
    // confirmation is all it holds.
    EXPECT_EQ(result.standardOutput, mark != std::string::npos ? "" : confirmation);
    // Only f may remain: palavox makes no file of its own, and in the last case g has already been
    // removed.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"f"});
}

// In AFileWithoutAName, 3>g opens g for writing and 4<g opens it again for reading before rm
// removes the name. The export writes through descriptor 3, and cat reads the same file from the
// start through descriptor 4 into f.
INSTANTIATE_TEST_SUITE_P(
    Spellings, HeldDescriptors,
    testing::Values(
        HeldDescriptorCase{"BetweenTwoLines",
                           "cd \"$2\" && { echo header; \"$0\" export \"$1\" -o /dev/stdout; echo footer; } > f",
                           "/dev/stdout", "header\n", "<confirmation>footer\n"},
        HeldDescriptorCase{"AfterWhatTheFileHeld",
                           "cd \"$2\" && echo kept > f && \"$0\" export \"$1\" -o /dev/stdout >> f", "/dev/stdout",
                           "kept\n", "<confirmation>"},
        HeldDescriptorCase{"StandardErrorAfterWhatTheFileHeld",
                           "cd \"$2\" && echo kept > f && \"$0\" export \"$1\" -o /dev/stderr 2>> f", "/dev/stderr",
                           "kept\n", ""},
        HeldDescriptorCase{"ThroughProcSelf",
                           "cd \"$2\" && echo kept > f && \"$0\" export \"$1\" -o /proc/self/fd/1 >> f",
                           "/proc/self/fd/1", "kept\n", "<confirmation>"},
        HeldDescriptorCase{"ThroughProcThreadSelf",
                           "cd \"$2\" && echo kept > f && \"$0\" export \"$1\" -o /proc/thread-self/fd/1 >> f",
                           "/proc/thread-self/fd/1", "kept\n", "<confirmation>"},
        // The file's name is gone: its text goes to the file the descriptor holds, not to a new name.
        HeldDescriptorCase{"AFileWithoutAName",
                           "cd \"$2\" && exec 3>g 4<g && rm g && \"$0\" export \"$1\" -o /dev/fd/3 && cat <&4 > f",
                           "/dev/fd/3", "", ""}),
    testsupport::caseName);

// Paths that name nothing palavox could write: each fails with the system's word for it.
struct UnwritablePathCase {
    std::string name;
    // The folder's path is put in place of the first "<folder>"; it has no trailing slash of its
    // own.
    std::string path;  // "<folder>" stands for the test's folder, which holds the file t.txt
    std::string failure;
    // The path grows one byte at a time, adding "p" after a slash and "/" otherwise, until it is
    // exactly this many bytes long.
    std::size_t length = 0;  // when not 0, names "p/p/p..." added to make the path this long
};

class UnwritablePaths : public AppTest, public testing::WithParamInterface<UnwritablePathCase> {};

// t.txt is written before each case so the checks can show it kept its content and no entry was
// added beside it.
TEST_P(UnwritablePaths, FailWithTheirReason) {
    const std::string id = recordingId(true);
    writeFile(folder.path() / "t.txt", "kept");
    std::string path = GetParam().path;
    // 8 is the length of "<folder>".
    if (const auto at = path.find("<folder>"); at != std::string::npos) path.replace(at, 8, folder.path().string());
    while (path.size() < GetParam().length) path += path.ends_with('/') ? "p" : "/";
    const auto result = run({"export", id, "-o", path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Cannot write \"" + path + "\": " + GetParam().failure + "\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFile(folder.path() / "t.txt"), "kept");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
}

// Linux allows 255 bytes for one name and 4096 for a whole path, counting the terminating null. So
// 256-byte names and 4096-byte paths are too long, while a 4095-byte path is accepted and only
// fails because "p" does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritablePaths,
    testing::Values(UnwritablePathCase{"Empty", "", "No such file or directory"},
                    UnwritablePathCase{"AFolderWithATrailingSlash", "<folder>/", "Is a directory"},
                    UnwritablePathCase{"AFileWithATrailingSlash", "<folder>/t.txt/", "Not a directory"},
                    UnwritablePathCase{"AMissingNameWithATrailingSlash", "<folder>/new/", "No such file or directory"},
                    UnwritablePathCase{"AFileInTheMiddle", "<folder>/t.txt/new.txt", "Not a directory"},
                    UnwritablePathCase{"ANameOf256Bytes", "<folder>/" + std::string(256, 'n'), "File name too long"},
                    UnwritablePathCase{"AFolderNameOf256Bytes", "<folder>/" + std::string(256, 'n') + "/t.txt",
                                       "File name too long"},
                    UnwritablePathCase{"APathOf4096Bytes", "/" + std::string(4095, 'p'), "File name too long"},
                    UnwritablePathCase{"APathOf4096BytesOfShortNames", "<folder>/", "File name too long", 4096},
                    UnwritablePathCase{"APathOf4095BytesOfShortNames", "<folder>/", "No such file or directory", 4095}),
    testsupport::caseName);

// Past the file size limit (`ulimit -f`) the write fails as any other: a message, not SIGXFSZ.
TEST_F(AppTest, ExportPastTheFileSizeLimitFailsWithAMessage) {
    const std::string id = recordingId(true);
    const fs::path path = folder.path() / "t.txt";
    writeFile(path, "old");
    // The shell sets the file size limit to 0 and then replaces itself with palavox, with "$0" as
    // the program and "$@" as the export arguments.
    const auto result = runProcess("/bin/sh", {.arguments = {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"",
                                                             palavox.string(), "export", id, "-o", path.string()},
                                               .environment = app->clientEnvironment()});
    // The run must end with status 1 and the "File too large" message, not with a death by signal.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Cannot write \"" + path.string() + "\": File too large\n");
    EXPECT_EQ(result.standardOutput, "");
    // The old content survives, and no partial file is left in the folder.
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
}

// Someone else's link in a sticky folder everyone may write to, as /tmp is, is not followed.
TEST_F(AppTest, ExportRefusesAStrangersLinkInASharedFolder) {
    // Only root can hand a link to another owner with lchown.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link away";
    const std::string id = recordingId(true);
    writeFile(folder.path() / "victim.txt", "mine");
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    // This gives mode 1777, so anyone may write in the folder but only an entry's owner may remove
    // it.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path link = shared / "notes.txt";
    fs::create_symlink(folder.path() / "victim.txt", link);
    // The link now belongs to uid and gid 4242, not to the user running palavox.
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
    const auto result = run({"export", id, "-o", link.string()});
    EXPECT_EQ(result.exitCode, 1);
    // The run is refused with the wording for EACCES. The file the link points at keeps "mine",
    // and the link itself is left as it was.
    EXPECT_EQ(result.standardError, "Cannot write \"" + link.string() + "\": Permission denied\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFile(folder.path() / "victim.txt"), "mine");
    EXPECT_EQ(fs::read_symlink(link), folder.path() / "victim.txt");
    EXPECT_EQ(entries(shared), std::vector<std::string>{"notes.txt"});
}

// 83 three-byte characters and ".srt": 253 bytes, within what a folder takes.
TEST_F(AppTest, ExportWritesAFileWithALongName) {
    const std::string id = recordingId(true);
    std::string name;
    // Each character is 3 bytes in UTF-8, so 83 of them plus ".srt" make 249 + 4 = 253 bytes,
    // under the 255-byte limit for a name.
    for (int i = 0; i < 83; ++i) name += "\u4F1A";
    name += ".srt";
    const fs::path path = folder.path() / name;
    // The first round creates the file and the second replaces it; both must succeed with this
    // name.
    for (int round = 0; round < 2; ++round) {  // made, then replaced
        const auto result = run({"export", id, "--format", "srt", "-o", path.string()});
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "Wrote srt transcript to " + path.string() + ".\n");
    }
    EXPECT_EQ(readFile(path), PalavoxAPI::Formatters::render(transcript(id), PalavoxAPI::ExportFormat::srt));
    // Only the long-named file remains after the replacement.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{name});
}

// A recording whose plain text takes a while to write out and flush to disk.
class LargeTranscriptTest : public AppTest {
  protected:
    void SetUp() override {
        std::ifstream in(PALAVOX_STANDIN_DEMO_LIBRARY);
        auto library = nlohmann::json::parse(in);
        auto& segment = library["recordings"][0]["segments"][0];
        // 8 << 20 is 8388608 bytes of 'w' in one segment, which replaces all of the first
        // recording's segments.
        segment["text"] = std::string(8 << 20, 'w');
        library["recordings"][0]["segments"] = nlohmann::json::array({segment});
        largeId = library["recordings"][0]["id"].get<std::string>();
        writeFile(folder.path() / "library.json", library.dump());
        start({{"PALAVOX_STANDIN_FIXTURE", (folder.path() / "library.json").string()}});
    }

    // This is the id of the first recording in the rewritten library, the one with the 8 MiB
    // segment.
    std::string largeId;
};

// The program is sent the signal as soon as it opens its temporary file beside the target.
TEST_F(LargeTranscriptTest, ASignalDuringTheWriteLeavesNoTemporaryFile) {
    // Each signal runs in its own folder, so inotify events and leftover files from one round
    // cannot affect the next.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        const fs::path out = folder.path() / ("out-" + std::to_string(signalNumber));
        fs::create_directory(out);
        writeFile(out / "t.txt", "old");
        // IN_CLOEXEC keeps the inotify descriptor out of the child once it runs execve.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        // A file with no name yet is not created in the folder, but it is opened there.
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_OPEN), 0);

        // argv and envp are built before fork, so the child only has to call execve. The child's
        // environment holds nothing but PALAVOX_SOCKET.
        std::vector<std::string> words = {palavox.string(), "export", largeId, "-o", (out / "t.txt").string()};
        std::vector<std::string> environment = {"PALAVOX_SOCKET=" + app->socketPath().string()};
        std::vector<char*> argv, envp;
        // The pointers from data() stay valid because neither words nor environment changes after
        // this point.
        for (auto& word : words) argv.push_back(word.data());
        for (auto& entry : environment) envp.push_back(entry.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The confirmation line goes to /dev/null; standard error is still shared with the
            // test.
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            // Each of these signals is reset to its default action, so the child does not inherit
            // an ignored signal and can die from it unless palavox handles it itself.
            for (const int caught : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(caught, SIG_DFL);
            // SIGQUIT would leave a core dump in the working folder.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }

        pollfd ready{watch, POLLIN, 0};
        // This waits up to 30 seconds for the first create or open event in the folder, and the
        // signal follows as soon as one arrives.
        ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "no temporary file appeared";
        ::kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(watch);

        // The child must end by the very signal that was sent, not by an exit status.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        // No temporary file may be left in the folder after the signal.
        EXPECT_EQ(entries(out), std::vector<std::string>{"t.txt"});
        const std::string kept = readFile(out / "t.txt");
        // The old file, or the whole new one when the signal came only after the rename.
        EXPECT_TRUE(kept == "old" || kept.size() >= (8u << 20)) << kept.size() << " bytes";
    }
}

}  // namespace
