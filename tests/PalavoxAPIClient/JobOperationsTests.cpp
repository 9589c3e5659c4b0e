// SPDX-License-Identifier: Apache-2.0
// Job operations (uploads, URL and existing-recording transcriptions, summaries, sends), the job
// loops' output streams, the resolvers, and transcript export, against a scripted client on a
// virtual clock.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TextTable.h"

#include "support/FakeAPIClient.h"
#include "support/FeatureKeys.h"
#include "support/JobRecords.h"
#include "support/NamedCase.h"
#include "support/RunnerFixture.h"
#include "support/RunSync.h"
#include "support/TempFolder.h"
#include "support/VirtualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace PalavoxAPI {

// Reaches the runner's private job helpers.
struct CommandRunnerTestAccess {
    // Forwards to the runner's private transcription poll loop so tests can drive it with any job
    // id and output format, bypassing the public operations that start a job first.
    static asio::awaitable<OperationResult> pollJob(const CommandRunner& runner, std::string id, ExportFormat format) {
        return runner.pollJob(std::move(id), format);
    }
    // Exposes the static bar formatter; the table below pins its rounding and clamping rules on
    // exact strings, including the leading carriage return that lets each bar overwrite the last.
    static std::string progressLine(double fraction, std::string_view prefix) {
        return CommandRunner::progressLine(fraction, prefix);
    }
    // Exposes prompt resolution on its own, so tests can check which inputs reach the client's
    // prompt list and which return before any request.
    static asio::awaitable<std::optional<std::string>> resolvePromptId(const CommandRunner& runner,
                                                                       std::optional<std::string> prompt) {
        return runner.resolvePromptId(std::move(prompt));
    }
};

}  // namespace PalavoxAPI

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using PalavoxAPI::Bytes;
using PalavoxAPI::ClientError;
using PalavoxAPI::CommandRunner;
using PalavoxAPI::Destination;
using PalavoxAPI::DestinationMatchError;
using PalavoxAPI::ExportFormat;
using PalavoxAPI::FileReadError;
using PalavoxAPI::JobAccepted;
using PalavoxAPI::JobSegment;
using PalavoxAPI::JobStatus;
using PalavoxAPI::OperationResult;
using PalavoxAPI::Prompt;
using PalavoxAPI::PromptMatchError;
using PalavoxAPI::SendJobStatus;
using PalavoxAPI::SummaryJobStatus;
using Access = PalavoxAPI::CommandRunnerTestAccess;
using namespace testsupport::jobrecords;
using testsupport::allFeatureKeys;
using testsupport::makeStatus;
using testsupport::operator<<;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::readFile;
using testsupport::runSync;
using testsupport::TempFolder;
using testsupport::writeFile;

// The text the runner prints when the app is not ready; tests compare whole message lists against
// it instead of repeating the wording.
const std::string notReadyMessage = ClientError::appNotReady().cliOutcome().message;

// ---------------------------------------------------------------------------------------------
// Fixtures and record builders

JobAccepted accepted(std::string id) { return JobAccepted{std::move(id), "pending", "/status"}; }

// Builds a prompt record where only id and title vary; the title is what the resolver matches a
// prefix against.
Prompt prompt(std::string id, std::string title) {
    Prompt record;
    record.id = std::move(id);
    record.title = std::move(title);
    record.body = "body";
    record.scope = "summarization";
    return record;
}

// Builds a destination; a present `detail` is shown in parentheses after the name in the
// resolver's candidate list, as `allLines` below shows.
Destination destination(std::string id, std::string kind, std::string name,
                        std::optional<std::string> detail = std::nullopt) {
    return Destination{std::move(id), std::move(kind), std::move(name), std::move(detail)};
}

// A runner over a scripted client on a virtual clock, its messages and progress collected.
class JobTest : public testsupport::RunnerFixture {
  protected:
    // Always polls the id "job-1", so each scripted `jobStatus` reply is checked against that id
    // and the JSON rendering carries `"jobId":"job-1"`.
    OperationResult poll(ExportFormat format = ExportFormat::txt) {
        return runSync(Access::pollJob(runner(), "job-1", format));
    }

    // A failure result has empty text and only the exit code; success always has code 0 with the
    // rendered text.
    static OperationResult failed(std::int32_t code) { return OperationResult{"", code}; }
    static OperationResult succeeded(std::string text) { return OperationResult{std::move(text), 0}; }
};

// While it lives, the process cannot open another file (open fails with EMFILE), whoever runs the
// test: the one file failure that does not depend on permissions.
class FileTableFull {
  public:
    // Lowers the soft descriptor limit to at most 512 first, so the loop only has to duplicate a
    // bounded number of descriptors before `dup` fails and the table is full.
    FileTableFull() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Every descriptor `dup` returns is kept open in `held_`; the loop stops at the first
        // failure, which under the lowered limit is the full table.
        for (;;) {
            const int fd = ::dup(STDIN_FILENO);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    // Closes the held descriptors before restoring the saved limit, so the process returns to the
    // limit it had before the constructor ran.
    ~FileTableFull() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Copying is deleted because a copy would close the same descriptors a second time in its
    // destructor.
    FileTableFull(const FileTableFull&) = delete;
    FileTableFull& operator=(const FileTableFull&) = delete;

  private:
    // The limits read at construction, restored by the destructor.
    rlimit saved_{};
    std::vector<int> held_;
};

// Awaits `operation` while no file can be opened.
template <typename Make>
asio::awaitable<OperationResult> withFileTableFull(Make make) {
    // `full` lives in the coroutine frame across the `co_await`, so the table stays full for the
    // whole operation, and `make` is called only after it is full, so even the operation's first
    // open fails.
    FileTableFull full;
    co_return co_await make();
}

// ---------------------------------------------------------------------------------------------
// Progress bar

struct BarCase {
    // Used only to name the generated test case.
    std::string name;
    double fraction;
    std::string prefix;
    std::string line;
};

class ProgressLineTable : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressLineTable, DrawsEightCellsAndAPercentage) {
    const BarCase& c = GetParam();
    // The bar has eight cells; cells are the fraction times eight rounded half up and the
    // percentage is the fraction times 100 rounded, e.g. 0.1875 gives 1.5 cells drawn as 2 and
    // 18.75 shown as 19%.
    EXPECT_EQ(Access::progressLine(c.fraction, c.prefix), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLineTable,
                         ::testing::Values(BarCase{"Half", 0.5, "", "\r[####----] 50%"},
                                           BarCase{"Zero", 0, "", "\r[--------] 0%"},
                                           BarCase{"AboveOneIsFull", 1.2, "", "\r[########] 100%"},
                                           BarCase{"TinyRoundsDown", 0.004, "", "\r[--------] 0%"},
                                           BarCase{"HalfPercentRoundsUp", 0.995, "", "\r[########] 100%"},
                                           BarCase{"HalfCellRoundsUp", 0.0625, "", "\r[#-------] 6%"},
                                           BarCase{"ThreeHalfCellsRoundUp", 0.1875, "", "\r[##------] 19%"},
                                           BarCase{"NegativeIsEmpty", -0.3, "", "\r[--------] 0%"},
                                           BarCase{"NotANumberIsEmpty", std::nan(""), "", "\r[--------] 0%"},
                                           BarCase{"DownloadPrefix", 0.25, "⇣ ", "\r⇣ [##------] 25%"}),
                         testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Transcription job loop

TEST_F(JobTest, DoneAtTheFirstPollWritesOneLineFeedAndNoWait) {
    // The job is done on the first reply, so the loop never sleeps, draws no bar and only ends the
    // progress line with a single line feed.
    app->on.jobStatus.thenReturn(doneJob());
    EXPECT_EQ(poll(), succeeded("Hello there"));
    EXPECT_EQ(progress, "\n");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(clock.sleeps.empty());
    // Exactly one status request, for the id passed to `poll`.
    EXPECT_THAT(app->on.jobStatus.calls, ElementsAre(std::make_tuple(std::string("job-1"))));
}

TEST_F(JobTest, DoneWithoutTextGivesEmptyOutputAndSuccess) {
    // A done job whose text is absent still succeeds, with empty output rather than an error.
    app->on.jobStatus.thenReturn(doneJob(std::nullopt));
    EXPECT_EQ(poll(ExportFormat::txt), succeeded(""));
    EXPECT_EQ(progress, "\n");
}

TEST_F(JobTest, URLJobStreamMatchesTheCommandLineByteForByte) {
    // Six replies mean five one-second sleeps. Download bars carry the "⇣ " prefix, the first
    // transcribing reply ends the open bar with a line feed before its announcement, and
    // transcribing progress draws no bar.
    app->on.jobStatus.thenReturn(job("pending"))
        .thenReturn(job("running", "downloading", 0.25))
        .thenReturn(job("running", "downloading", 1.0))
        .thenReturn(job("running", "transcribing", 0.1))
        .thenReturn(job("running", "transcribing", 0.7))
        .thenReturn(doneJob("Text"));
    EXPECT_EQ(poll(), succeeded("Text"));
    // The final line feed after "Transcribing…\n" is the one the loop always writes when the job
    // ends, even with no bar open.
    EXPECT_EQ(standardError, "\r⇣ [##------] 25%\r⇣ [########] 100%\nTranscribing…\n\n");
    // The announcement goes to the message list, while the bars and line feeds go to the progress
    // stream; `standardError` interleaves both.
    EXPECT_THAT(messages, ElementsAre("Transcribing…"));
    // One fixed second between polls, not the runner's retry delay.
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(5, 1s));
}

TEST_F(JobTest, LocalFileJobWithoutStageDrawsPlainBars) {
    // A running job with no stage but with progress draws an unprefixed bar: 0.6 gives 4.8 cells,
    // drawn as 5 with 60%.
    app->on.jobStatus.thenReturn(job("running", std::nullopt, 0.0))
        .thenReturn(job("running", std::nullopt, 0.6))
        .thenReturn(doneJob("x"));
    EXPECT_EQ(poll(), succeeded("x"));
    EXPECT_EQ(standardError, "\r[--------] 0%\r[#####---] 60%\n");
}

TEST_F(JobTest, TranscribingIsAnnouncedOnceAndLaterDownloadBarsStillShow) {
    // One download reply, ten transcribing replies, then three more: fourteen replies in all, so
    // thirteen one-second sleeps. Only the first transcribing reply is announced, and the later
    // download bar is drawn again.
    app->on.jobStatus.thenReturn(job("running", "downloading", 0.5))
        .thenReturn(job("running", "transcribing"), 10)
        .thenReturn(job("running", "downloading", 0.5))
        .thenReturn(job("running", "transcribing", 0.5))
        .thenReturn(doneJob(""));
    EXPECT_EQ(poll(), succeeded(""));
    // The transcribing reply with progress 0.5 after the second bar draws nothing, so the done
    // reply's line feed ends that bar.
    EXPECT_EQ(standardError, "\r⇣ [####----] 50%\nTranscribing…\n\r⇣ [####----] 50%\n");
    EXPECT_EQ(clock.sleeps.size(), 13u);
}

TEST_F(JobTest, TranscribingWithoutABarBeforeItWritesNoExtraLineFeed) {
    // No bar is open when transcribing starts, so the announcement is not preceded by a line feed
    // and the progress stream holds only the closing one.
    app->on.jobStatus.thenReturn(job("running", "transcribing", 0.2)).thenReturn(doneJob(""));
    poll();
    EXPECT_EQ(standardError, "Transcribing…\n\n");
    EXPECT_EQ(progress, "\n");
}

// One status that, followed by a done reply, must leave the error stream with nothing but the
// closing line feed.
struct SilentPollCase {
    std::string name;
    JobStatus status;
};

class SilentPollTable : public JobTest, public ::testing::WithParamInterface<SilentPollCase> {};

TEST_P(SilentPollTable, WritesNothingBeforeTheFinalLineFeed) {
    // One silent reply, then done: exactly one one-second sleep and no output until the final line
    // feed.
    app->on.jobStatus.thenReturn(GetParam().status).thenReturn(doneJob(""));
    EXPECT_EQ(poll(), succeeded(""));
    EXPECT_EQ(standardError, "\n");
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>{1s});
}

// A download stage without progress, any other stage with or without progress, and no stage at all
// each draw nothing.
INSTANTIATE_TEST_SUITE_P(Cases, SilentPollTable,
                         ::testing::Values(SilentPollCase{"DownloadingWithoutProgress", job("running", "downloading")},
                                           SilentPollCase{"OtherStageWithProgress", job("running", "uploading", 0.5)},
                                           SilentPollCase{"OtherStageWithoutProgress", job("pending", "queued")},
                                           SilentPollCase{"NoStageNoProgress", job("pending")}),
                         testsupport::caseName);

TEST_F(JobTest, FailedJobShowsItsError) {
    // The failing reply's line feed ends the open 50% bar before its error text.
    app->on.jobStatus.thenReturn(job("running", std::nullopt, 0.5)).thenReturn(failedJob("Decoder crashed."));
    EXPECT_EQ(poll(), failed(1));
    EXPECT_EQ(standardError, "\r[####----] 50%\nDecoder crashed.\n");
}

TEST_F(JobTest, FailedJobWithoutErrorSaysTranscriptionFailed) {
    // With no error text, the fixed "Transcription failed." is shown; the line feed before it is
    // still written although no bar was drawn.
    app->on.jobStatus.thenReturn(failedJob(std::nullopt));
    EXPECT_EQ(poll(), failed(1));
    EXPECT_EQ(standardError, "\nTranscription failed.\n");
}

TEST_F(JobTest, UnrecognisedStatusEndsTheLoop) {
    // Status matching is case sensitive: "Done" is not "done", so the loop stops with code 1 and
    // quotes the status it got.
    app->on.jobStatus.thenReturn(job("Done"));
    EXPECT_EQ(poll(), failed(1));
    EXPECT_EQ(standardError, "\nUnexpected job status \"Done\".\n");
}

struct PollFailureCase {
    std::string name;
    ClientError error;
    std::int32_t code;
};

class PollFailureTable : public JobTest, public ::testing::WithParamInterface<PollFailureCase> {};

TEST_P(PollFailureTable, EndsAtOnceWithoutALineFeedOrRetry) {
    // The first reply draws a bar; the second request throws. The loop ends on the exception, so
    // there are two calls and one sleep.
    app->on.jobStatus.thenReturn(job("running", std::nullopt, 0.5)).thenThrow(GetParam().error);
    EXPECT_EQ(poll(), failed(GetParam().code));
    // No line feed is written between the open bar and the error message, unlike a job that
    // reports failure itself.
    EXPECT_EQ(standardError, "\r[####----] 50%" + GetParam().error.cliOutcome().message + "\n");
    EXPECT_EQ(app->on.jobStatus.callCount(), 2u);
    EXPECT_EQ(clock.sleeps.size(), 1u);
}

// Each client error keeps its own exit code: retry-later 75, not-ready and connection failures 2,
// an API error 1.
INSTANTIATE_TEST_SUITE_P(Cases, PollFailureTable,
                         ::testing::Values(PollFailureCase{"RetryLater", ClientError::retryLater("Busy"), 75},
                                           PollFailureCase{"NotReady", ClientError::appNotReady(), 2},
                                           PollFailureCase{"ApiError", ClientError::api(404, "No such job"), 1},
                                           PollFailureCase{"Connection", ClientError::connectionFailed("gone"), 2}),
                         testsupport::caseName);

// Two segments: Anna from 0 to 1.5 s, Ben from 1.5 to 3 s.
JobStatus doneJobWithSegments() {
    // Progress and source URL are set so the JSON rendering shows them; the text "Hello Hi" is
    // what the txt format prints, not the joined segments.
    JobStatus record = doneJob("Hello Hi");
    record.progress = 1.0;
    record.sourceUrl = "https://example.com/a.mp3";
    record.segments = std::vector<JobSegment>{{0, 1500, "Hello", "Anna"}, {1500, 3000, "Hi", "Ben"}};
    return record;
}

struct RenderCase {
    ExportFormat format;
    std::string output;
};

// Lets the parameter print as its format name in failure output.
std::ostream& operator<<(std::ostream& out, const RenderCase& c) { return out << PalavoxAPI::rawValue(c.format); }

class JobRenderTable : public JobTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(JobRenderTable, RendersTheFinishedJob) {
    app->on.jobStatus.thenReturn(doneJobWithSegments());
    // Each format renders the same finished job. SRT numbers the cues and writes 1500 ms as
    // 00:00:01,500, VTT uses a dot, Markdown shows whole seconds so 1500 ms becomes [0:01], and
    // JSON sorts keys and escapes slashes.
    EXPECT_EQ(poll(GetParam().format), succeeded(GetParam().output));
    EXPECT_EQ(progress, "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JobRenderTable,
    ::testing::Values(
        RenderCase{ExportFormat::txt, "Hello Hi"},
        RenderCase{ExportFormat::srt,
                   "1\n00:00:00,000 --> 00:00:01,500\nAnna: Hello\n\n2\n00:00:01,500 --> 00:00:03,000\nBen: Hi\n"},
        RenderCase{ExportFormat::vtt,
                   "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.500\nAnna: Hello\n\n\n00:00:01.500 --> 00:00:03.000\nBen: "
                   "Hi\n\n"},
        RenderCase{ExportFormat::md, "**Anna** [0:00]\nHello\n\n**Ben** [0:01]\nHi"},
        RenderCase{
            ExportFormat::json,
            R"({"jobId":"job-1","progress":1,"segments":[{"end":1500,"speaker":"Anna","start":0,"text":"Hello"},)"
            R"({"end":3000,"speaker":"Ben","start":1500,"text":"Hi"}],"sourceUrl":"https:\/\/example.com\/a.mp3",)"
            R"("status":"done","text":"Hello Hi"})"}),
    [](const auto& testInfo) { return std::string(PalavoxAPI::rawValue(testInfo.param.format)); });

TEST_F(JobTest, SubtitlesOfAJobWithoutSegmentsAreEmpty) {
    // Two done replies, one for each of the two polls below.
    app->on.jobStatus.thenReturn(doneJob("ignored"), 2);
    EXPECT_EQ(poll(ExportFormat::srt), succeeded(""));
    // With no segments, SRT is empty and VTT is only its header and blank line; the job's text is
    // not used.
    EXPECT_EQ(poll(ExportFormat::vtt), succeeded("WEBVTT\n\n"));
}

TEST_F(JobTest, JSONThatCannotBeEncodedIsAnErrorWithCodeOne) {
    // An infinite progress cannot be written as JSON, so rendering fails: code 1 with one message,
    // while the closing line feed has already been written.
    JobStatus record = doneJob("x");
    record.progress = std::numeric_limits<double>::infinity();
    app->on.jobStatus.thenReturn(record);
    EXPECT_EQ(poll(ExportFormat::json), failed(1));
    EXPECT_EQ(progress, "\n");
    EXPECT_EQ(messages.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Local file upload

class UploadTest : public JobTest {
  protected:
    // A fresh temporary folder per test for the files being uploaded.
    TempFolder folder;

    OperationResult transcribe(const fs::path& path, std::optional<std::string> model = std::nullopt,
                               bool persist = true) {
        // Always asks for txt output, so the result text is the job's text unchanged.
        return runSync(runner().transcribeFile(path, std::move(model), persist, ExportFormat::txt));
    }
};

TEST_F(UploadTest, SendsTheFileWithItsNameModelAndPersistThenPolls) {
    // The content has a NUL and a 0xff byte; the length constructor keeps all eight bytes, so the
    // test shows the upload is byte-exact rather than string-terminated.
    const fs::path file = folder.path() / "meeting.m4a";
    writeFile(file, std::string("\x00\x01media\xff", 8));
    app->on.startTranscriptionFromDisk.thenReturn(accepted("job-7"));
    app->on.jobStatus.thenReturn(doneJob("Transcript"));

    // Model and persist are passed through to the start call unchanged, here "large-3" and false.
    EXPECT_EQ(transcribe(file, "large-3", false), succeeded("Transcript"));
    ASSERT_EQ(app->on.startTranscriptionFromDisk.callCount(), 1u);
    const auto& [bytes, name, model, persist] = app->on.startTranscriptionFromDisk.calls[0];
    EXPECT_EQ(bytes, Bytes({0x00, 0x01, 'm', 'e', 'd', 'i', 'a', 0xff}));
    EXPECT_EQ(name, "meeting.m4a");
    EXPECT_EQ(model, std::optional<std::string>("large-3"));
    EXPECT_FALSE(persist);
    EXPECT_THAT(app->on.jobStatus.calls, ElementsAre(std::make_tuple(std::string("job-7"))));
    // The job was done at the first poll, so only the closing line feed reached the error stream.
    EXPECT_EQ(standardError, "\n");
}

TEST_F(UploadTest, AnEmptyFileIsSentAsAnEmptyBody) {
    const fs::path file = folder.path() / "empty.wav";
    // A zero-length file is still uploaded, as an empty body; the default model is absent rather
    // than an empty string.
    writeFile(file, "");
    app->on.startTranscriptionFromDisk.thenReturn(accepted("job-1"));
    app->on.jobStatus.thenReturn(doneJob(""));
    EXPECT_EQ(transcribe(file).exitCode, 0);
    EXPECT_TRUE(std::get<0>(app->on.startTranscriptionFromDisk.calls.at(0)).empty());
    EXPECT_EQ(std::get<2>(app->on.startTranscriptionFromDisk.calls.at(0)), std::nullopt);
}

TEST_F(UploadTest, ARelativePathIsReadFromTheCurrentFolderAndNamedByItsLastComponent) {
    // The file lies one folder down, so the test shows both that the relative path is read against
    // the current folder and that the upload name drops the folders.
    fs::create_directory(folder.path() / "sub");
    writeFile(folder.path() / "sub" / "clip.mp3", "abc");
    const fs::path previous = fs::current_path();
    // The current folder is process-wide, so it is restored right after the call and before any
    // expectation.
    fs::current_path(folder.path());
    app->on.startTranscriptionFromDisk.thenReturn(accepted("job-1"));
    app->on.jobStatus.thenReturn(doneJob(""));
    const OperationResult result = transcribe("./sub/clip.mp3");
    fs::current_path(previous);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(std::get<1>(app->on.startTranscriptionFromDisk.calls.at(0)), "clip.mp3");
    EXPECT_EQ(std::get<0>(app->on.startTranscriptionFromDisk.calls.at(0)), Bytes({'a', 'b', 'c'}));
}

TEST_F(UploadTest, AMissingFileIsReportedAndNothingIsSent) {
    // A path that does not exist fails with code 1 and the system's error text; the client sees no
    // call at all, not even a status check.
    EXPECT_EQ(transcribe(folder.path() / "absent.mp3"), failed(1));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("absent.mp3"));
    EXPECT_THAT(messages[0], HasSubstr("No such file or directory"));
    EXPECT_TRUE(app->callLog.empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(UploadTest, AFolderIsReportedAndNothingIsSent) {
    // A folder path fails with the system's "Is a directory" text and sends nothing.
    EXPECT_EQ(transcribe(folder.path()), failed(1));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("Is a directory"));
    EXPECT_TRUE(app->callLog.empty());
}

struct NotARegularFileCase {
    // Used only to name the generated test case.
    std::string name;
    // Makes the path to transcribe inside `folder`, or returns a fixed one.
    std::function<fs::path(const fs::path& folder)> make;
};

class NotARegularFile : public UploadTest, public ::testing::WithParamInterface<NotARegularFileCase> {};

// A FIFO without a writer would block an open for good, and /dev/zero never ends: both are refused
// before anything is opened or read.
TEST_P(NotARegularFile, IsRefusedAtOnceAndNothingIsSent) {
    // Each kind of path must be refused with one fixed message naming it, code 1, no client call
    // and no progress output.
    const fs::path path = GetParam().make(folder.path());
    EXPECT_EQ(transcribe(path), failed(1));
    EXPECT_THAT(messages, ElementsAre("Cannot read \"" + path.string() + "\": Not a regular file"));
    EXPECT_TRUE(app->callLog.empty());
    EXPECT_TRUE(progress.empty());
}

fs::path boundSocket(const fs::path& folder) {
    // The socket file is created inside the test folder, so it is removed with the folder.
    const fs::path path = folder / "s.sock";
    // `SOCK_CLOEXEC` keeps the descriptor from leaking into any child process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field, into a zeroed address, keeps the path
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding a Unix socket to a path is what creates the socket file on disk.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket file stays
    // The path now names a socket, which is not a regular file, so the upload must refuse it.
    return path;
}

// Devices, a FIFO, a symlink to a FIFO and a socket: the symlink case shows that the target's type
// is checked, not the link's.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(NotARegularFileCase{"EndlessDevice", [](const fs::path&) { return fs::path("/dev/zero"); }},
                      NotARegularFileCase{"NullDevice", [](const fs::path&) { return fs::path("/dev/null"); }},
                      NotARegularFileCase{"FIFOWithoutAWriter",
                                          [](const fs::path& folder) {
                                              // No process ever opens this FIFO for writing, so
                                              // reading it would block.
                                              const fs::path path = folder / "pipe.m4a";
                                              EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                              return path;
                                          }},
                      NotARegularFileCase{"LinkToAFIFO",
                                          [](const fs::path& folder) {
                                              // The FIFO has no extension and only the link looks
                                              // like media, so a name-based check would not refuse
                                              // it.
                                              EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
                                              fs::create_symlink(folder / "pipe", folder / "link.m4a");
                                              return folder / "link.m4a";
                                          }},
                      NotARegularFileCase{"Socket", boundSocket}),
    testsupport::caseName);

// The length-change error comes from the scripted start call; its message is shown as is, the exit
// code is 1 and no poll follows.
TEST_F(UploadTest, AFileThatChangesLengthWhileSentEndsWithItsMessageAndCodeOne) {
    const fs::path file = folder.path() / "a.wav";
    writeFile(file, "payload");
    app->on.startTranscriptionFromDisk.thenThrow(
        FileReadError("The file got longer while it was being uploaded; the upload was stopped."));
    EXPECT_EQ(transcribe(file), failed(1));
    EXPECT_THAT(messages, ElementsAre("The file got longer while it was being uploaded; the upload was stopped."));
    EXPECT_EQ(app->on.jobStatus.callCount(), 0u);
}

TEST_F(UploadTest, AFileThatCannotBeOpenedIsReportedAndNothingIsSent) {
    const fs::path file = folder.path() / "locked.mp3";
    writeFile(file, "data");
    // The runner is built before the table is full, because the lambda only captures it by
    // reference.
    const CommandRunner r = runner();
    const OperationResult result =
        runSync(withFileTableFull([&] { return r.transcribeFile(file, std::nullopt, true, ExportFormat::txt); }));
    EXPECT_EQ(result, failed(1));
    // Opening the file fails with EMFILE, whose system text is in the only message, and nothing is
    // sent.
    EXPECT_THAT(messages, ElementsAre(HasSubstr("Too many open files")));
    EXPECT_TRUE(app->callLog.empty());
}

struct SizeCase {
    std::string name;
    // Used as the sparse file's length; the data is never written, only the length is set.
    std::int64_t size;
    std::optional<std::string> warning;
};

class SizeWarningTable : public UploadTest, public ::testing::WithParamInterface<SizeCase> {};

// The files are sparse and never read: the read fails (no file can be opened), and the warning
// comes before it.
TEST_P(SizeWarningTable, WarnsAboveOneBillionBytes) {
    // `resize_file` makes a sparse file of the given size without writing its bytes.
    const fs::path file = folder.path() / "meeting.mov";
    writeFile(file, "");
    fs::resize_file(file, static_cast<std::uintmax_t>(GetParam().size));
    const CommandRunner r = runner();
    const OperationResult result =
        runSync(withFileTableFull([&] { return r.transcribeFile(file, std::nullopt, true, ExportFormat::txt); }));
    EXPECT_EQ(result, failed(1));
    // Above one billion bytes a warning comes first, then the read failure; at or below it there
    // is only the read failure.
    if (GetParam().warning) {
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], *GetParam().warning);
    } else {
        EXPECT_EQ(messages.size(), 1u);
    }
    EXPECT_THAT(messages.back(), HasSubstr("Too many open files"));
    EXPECT_TRUE(app->callLog.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeWarningTable,
                         ::testing::Values(SizeCase{"ExactlyOneBillion", 1'000'000'000, std::nullopt},
                                           SizeCase{"OneByteMore", 1'000'000'001,
                                                    "Warning: meeting.mov is 1.0 GB; upload may take a while."},
                                           SizeCase{"RoundsToOneDecimal", 2'345'678'901,
                                                    "Warning: meeting.mov is 2.3 GB; upload may take a while."},
                                           SizeCase{"RoundsHalfUp", 1'950'000'000,
                                                    "Warning: meeting.mov is 1.9 GB; upload may take a while."}),
                         testsupport::caseName);

TEST_F(UploadTest, NotReadyRepeatsTheUploadWithTheSameBytes) {
    const fs::path file = folder.path() / "a.wav";
    writeFile(file, "payload");
    // Two not-ready failures, then acceptance: three start calls and two sleeps of the runner's
    // retry delay.
    app->on.startTranscriptionFromDisk.thenThrow(ClientError::appNotReady(), 2).thenReturn(accepted("job-1"));
    app->on.jobStatus.thenReturn(doneJob("ok"));
    EXPECT_EQ(transcribe(file), succeeded("ok"));
    ASSERT_EQ(app->on.startTranscriptionFromDisk.callCount(), 3u);
    // Every retry carries the same bytes and name, so the file is read once and the content
    // reused.
    for (const auto& call : app->on.startTranscriptionFromDisk.calls) {
        EXPECT_EQ(std::get<0>(call), Bytes({'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
        EXPECT_EQ(std::get<1>(call), "a.wav");
    }
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(2, retryDelay));
}

TEST_F(UploadTest, NotReadySixTimesGivesUp) {
    const fs::path file = folder.path() / "a.wav";
    writeFile(file, "payload");
    // Every start fails as not ready; after six attempts and five sleeps the runner gives up with
    // code 2 and the not-ready message, without polling.
    app->on.startTranscriptionFromDisk.alwaysThrow(ClientError::appNotReady());
    EXPECT_EQ(transcribe(file), failed(2));
    EXPECT_EQ(app->on.startTranscriptionFromDisk.callCount(), 6u);
    EXPECT_EQ(clock.sleeps.size(), 5u);
    EXPECT_THAT(messages, ElementsAre(notReadyMessage));
    EXPECT_EQ(app->on.jobStatus.callCount(), 0u);
}

TEST_F(UploadTest, ARefusedUploadShowsTheAPIError) {
    const fs::path file = folder.path() / "a.wav";
    writeFile(file, "payload");
    // An API error is not retried: one call, code 1, "API error (413): " before the server's
    // message and no progress output.
    app->on.startTranscriptionFromDisk.thenThrow(ClientError::api(413, "Upload too large"));
    EXPECT_EQ(transcribe(file), failed(1));
    EXPECT_THAT(messages, ElementsAre("API error (413): Upload too large"));
    EXPECT_EQ(app->on.startTranscriptionFromDisk.callCount(), 1u);
    EXPECT_TRUE(progress.empty());
}

// ---------------------------------------------------------------------------------------------
// URL and existing-recording transcriptions

TEST_F(JobTest, URLTranscriptionPassesItsArgumentsUnchanged) {
    // The status lists every feature, so the feature gate passes before the start call.
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.startTranscriptionURL.thenReturn(accepted("job-u"));
    app->on.jobStatus.thenReturn(doneJob("From the web"));
    // The mixed-case URL and the model reach the client unchanged, with persist false.
    const OperationResult result =
        runSync(runner().transcribeURL("HTTPS://Example.com/V", "tiny", false, ExportFormat::txt));
    EXPECT_EQ(result, succeeded("From the web"));
    EXPECT_THAT(
        app->on.startTranscriptionURL.calls,
        ElementsAre(std::make_tuple(std::string("HTTPS://Example.com/V"), std::optional<std::string>("tiny"), false)));
    // Order is fixed: a feature check, then the start, then polling the accepted job's id.
    EXPECT_THAT(app->callLog, ElementsAre("status", "startTranscriptionURL", "jobStatus"));
}

TEST_F(JobTest, ExistingTranscriptionPassesItsArgumentsUnchanged) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    // One not-ready failure before acceptance shows the start is retried; the second call's
    // arguments match the first's.
    app->on.startExistingTranscription.thenThrow(ClientError::appNotReady()).thenReturn(accepted("job-e"));
    app->on.jobStatus.thenReturn(doneJob("Again"));
    const OperationResult result = runSync(runner().transcribeExisting("rec-9", "M", true, ExportFormat::txt));
    EXPECT_EQ(result, succeeded("Again"));
    EXPECT_EQ(app->on.startExistingTranscription.callCount(), 2u);
    EXPECT_EQ(app->on.startExistingTranscription.calls[1],
              std::make_tuple(std::string("rec-9"), std::optional<std::string>("M"), true));
    // The poll uses the id from the accepted start, not the recording id.
    EXPECT_EQ(std::get<0>(app->on.jobStatus.calls.at(0)), "job-e");
}

TEST_F(JobTest, DownloaderUnavailableEndsTheURLTranscriptionWithCodeTwo) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    // A missing downloader ends the URL transcription with code 2 and its own message, without
    // polling.
    app->on.startTranscriptionURL.thenThrow(ClientError::downloaderUnavailable("Install the downloader plug-in."));
    EXPECT_EQ(runSync(runner().transcribeURL("https://x.y", std::nullopt, true, ExportFormat::txt)), failed(2));
    EXPECT_THAT(messages, ElementsAre("Install the downloader plug-in."));
}

struct GateCase {
    std::string name;
    // The feature key removed from the full list, so every other feature stays present.
    std::string missingKey;
    // The name of the feature in the message that says the app version does not support it.
    std::string label;
    std::function<asio::awaitable<OperationResult>(const CommandRunner&)> operation;
};

class GateTable : public JobTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTable, AMissingFeatureStopsBeforeAnyOtherCall) {
    // Keeps every feature key except the one this case removes.
    std::vector<std::string> features;
    for (const auto& key : allFeatureKeys) {
        if (key != GetParam().missingKey) features.push_back(key);
    }
    app->on.status.thenReturn(makeStatus(features, "1.30"));
    // The runner checks features first; missing one gives code 2, a message naming the app version
    // and feature, and no call other than the status.
    EXPECT_EQ(runSync(GetParam().operation(runner())), failed(2));
    EXPECT_THAT(messages, ElementsAre("Palavox 1.30 does not support " + GetParam().label + ". Update Palavox."));
    EXPECT_THAT(app->callLog, ElementsAre("status"));
}

// URL transcriptions, transcribing existing recordings, summaries and sends are each stopped by
// their own feature key.
INSTANTIATE_TEST_SUITE_P(
    Operations, GateTable,
    ::testing::Values(GateCase{"TranscribeURL", "url_transcription", "URL transcription",
                               [](const CommandRunner& r) {
                                   return r.transcribeURL("https://a", std::nullopt, true, ExportFormat::txt);
                               }},
                      GateCase{"TranscribeExisting", "transcribe_existing", "transcribing existing recordings",
                               [](const CommandRunner& r) {
                                   return r.transcribeExisting("id", std::nullopt, false, ExportFormat::txt);
                               }},
                      GateCase{"Summarize", "summaries", "summaries",
                               [](const CommandRunner& r) {
                                   return r.summarize("id", std::nullopt, std::nullopt, std::nullopt, false);
                               }},
                      GateCase{"Send", "sends", "sending to destinations",
                               [](const CommandRunner& r) { return r.send("id", "d1", false); }}),
    testsupport::caseName);

TEST_F(JobTest, AStatusWithoutFeatureListFailsTheGate) {
    // A status with no feature list at all fails the gate like a list lacking the key, still
    // naming the reported version.
    app->on.status.thenReturn(makeStatus(std::nullopt, "2.0"));
    EXPECT_EQ(runSync(runner().transcribeURL("https://a", std::nullopt, true, ExportFormat::txt)), failed(2));
    EXPECT_THAT(messages, ElementsAre("Palavox 2.0 does not support URL transcription. Update Palavox."));
}

// ---------------------------------------------------------------------------------------------
// Prompt resolution and summaries

class PromptTest : public JobTest {
  protected:
    // Resolves a prompt argument to an id; an empty optional means no prompt is sent.
    std::optional<std::string> resolve(std::optional<std::string> text) {
        return runSync(Access::resolvePromptId(runner(), std::move(text)));
    }
};

TEST_F(PromptTest, AbsentOrEmptyGivesNoPromptWithoutARequest) {
    // Absent and empty input both mean no prompt, and neither lists the prompts.
    EXPECT_EQ(resolve(std::nullopt), std::nullopt);
    EXPECT_EQ(resolve(""), std::nullopt);
    EXPECT_TRUE(app->callLog.empty());
}

TEST_F(PromptTest, AUUIDIsReturnedUnchangedWithoutARequest) {
    // Text in the hyphenated UUID layout, upper or lower case, is taken as an id as is, with no
    // prompt list request.
    EXPECT_EQ(resolve("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_EQ(resolve("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"), "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    EXPECT_TRUE(app->callLog.empty());
}

TEST_F(PromptTest, ATitlePrefixPicksTheOnePromptIgnoringCase) {
    // `alwaysReturn` gives the same list to both resolutions below, so each makes its own list
    // request.
    app->on.prompts.alwaysReturn(
        {prompt("p1", "Meeting notes"), prompt("p2", "Action items"), prompt("p3", "Été résumé")});
    // Title matching is a case-insensitive prefix and works beyond ASCII: "éTÉ" matches "Été
    // résumé".
    EXPECT_EQ(resolve("ACTION"), "p2");
    EXPECT_EQ(resolve("éTÉ"), "p3");
    // The prompt list is requested with the "summarization" scope.
    EXPECT_EQ(std::get<0>(app->on.prompts.calls.at(0)), std::optional<std::string>("summarization"));
}

TEST_F(PromptTest, SpacesAreNotEmptyAndAlmostUUIDsAreTitles) {
    app->on.prompts.alwaysReturn({prompt("p1", " spaced")});
    // A lone space is not treated as empty: it is a title prefix and matches " spaced".
    EXPECT_EQ(resolve(" "), "p1");
    // The same hex digits without hyphens are not a UUID, so they are matched as a title and fail
    // to match.
    EXPECT_THROW(resolve("0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D"), PromptMatchError);
    EXPECT_EQ(app->on.prompts.callCount(), 2u);
}

struct PromptErrorCase {
    std::string name;
    std::string query;
    std::string description;
};

class PromptErrorTable : public PromptTest, public ::testing::WithParamInterface<PromptErrorCase> {};

TEST_P(PromptErrorTable, FailsWithItsDescription) {
    // Three titles begin with "Meet" (one exactly "Meet"), and two begin with "Other", so prefixes
    // of either can be ambiguous.
    app->on.prompts.alwaysReturn({prompt("p1", "Meeting notes"), prompt("p2", "Meetup recap"), prompt("p3", "Meet"),
                                  prompt("p4", "Other"), prompt("p5", "Otherwise")});
    try {
        // Every case must throw; reaching the next line is a failure.
        resolve(GetParam().query);
        ADD_FAILURE() << "no error";
    } catch (const PromptMatchError& error) {
        EXPECT_EQ(error.description(), GetParam().description);
    }
}

// An exact title does not win: "MEET" equals "Meet" ignoring case but also begins the other two,
// so it is ambiguous with 3 matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptErrorTable,
    ::testing::Values(PromptErrorCase{"NoMatch", "Zed", "No prompt found matching title prefix \"Zed\"."},
                      PromptErrorCase{"Ambiguous", "oth", "Ambiguous prompt title prefix \"oth\" matches 2 prompts."},
                      PromptErrorCase{"ExactTitleAmongSeveral", "MEET",
                                      "Ambiguous prompt title prefix \"MEET\" matches 3 prompts."}),
    testsupport::caseName);

TEST_F(JobTest, SummaryStartsWithTheResolvedPromptAndReturnsItsText) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.prompts.thenReturn({prompt("p1", "Meeting notes")});
    // One not-ready failure before acceptance: the start is retried with the same arguments, so
    // the second call is checked.
    app->on.startSummary.thenThrow(ClientError::appNotReady()).thenReturn(accepted("sum-1"));
    app->on.summaryJobStatus.thenReturn(summaryJob("pending"))
        .thenReturn(summaryJob("running"))
        .thenReturn(summaryJob("done", "The summary."));
    // "meeting" resolves to "p1" before the start; the instructions "Be brief" and language "de"
    // are passed unchanged.
    const OperationResult result = runSync(runner().summarize("rec-1", "meeting", "Be brief", "de", false));
    EXPECT_EQ(result, succeeded("The summary."));
    EXPECT_EQ(app->on.startSummary.calls.at(1),
              std::make_tuple(std::string("rec-1"), std::optional<std::string>("p1"),
                              std::optional<std::string>("Be brief"), std::optional<std::string>("de")));
    // Summaries draw no progress and print no messages while polling.
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(messages.empty());
    // One retry delay for the not-ready start, then a one-second sleep after each of the two
    // unfinished replies.
    EXPECT_EQ(clock.sleeps, (std::vector<testsupport::VirtualClock::duration>{retryDelay, 1s, 1s}));
}

TEST_F(JobTest, SummaryWithoutPromptSendsNoPromptId) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.startSummary.thenReturn(accepted("sum-1"));
    app->on.summaryJobStatus.thenReturn(summaryJob("done"));
    // With no prompt argument, the prompt list is never requested and the start gets an absent
    // prompt id.
    EXPECT_EQ(runSync(runner().summarize("rec-1", std::nullopt, std::nullopt, std::nullopt, false)), succeeded(""));
    EXPECT_EQ(std::get<1>(app->on.startSummary.calls.at(0)), std::nullopt);
    EXPECT_EQ(app->on.prompts.callCount(), 0u);
}

TEST_F(JobTest, SummaryAsJSONIsTheWholeRecordWithSortedKeys) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.startSummary.thenReturn(accepted("sum-1"));
    // The text has a slash so the JSON output shows it escaped.
    SummaryJobStatus done = summaryJob("done", "a/b");
    done.summaryId = "s1";
    app->on.summaryJobStatus.thenReturn(done);
    // The JSON output is the whole status record with keys in sorted order, not only its text.
    EXPECT_EQ(
        runSync(runner().summarize("rec-1", std::nullopt, std::nullopt, std::nullopt, true)),
        succeeded(R"({"jobId":"sum-1","status":"done","summaryId":"s1","text":"a\/b","transcriptionId":"rec-1"})"));
}

struct SummaryEndCase {
    std::string name;
    SummaryJobStatus status;
    std::string message;
};

class SummaryEndTable : public JobTest, public ::testing::WithParamInterface<SummaryEndCase> {};

TEST_P(SummaryEndTable, EndsWithCodeOne) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.startSummary.thenReturn(accepted("sum-1"));
    // Each case is the only reply, so the summary ends on the first poll.
    app->on.summaryJobStatus.thenReturn(GetParam().status);
    EXPECT_EQ(runSync(runner().summarize("rec-1", std::nullopt, std::nullopt, std::nullopt, false)), failed(1));
    EXPECT_THAT(messages, ElementsAre(GetParam().message));
    EXPECT_TRUE(progress.empty());
}

// A failed summary shows its error or the fixed "Summary failed."; any status other than the known
// ones is quoted as unexpected.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryEndTable,
    ::testing::Values(SummaryEndCase{"FailedWithError", summaryJob("failed", std::nullopt, "LLM offline."),
                                     "LLM offline."},
                      SummaryEndCase{"FailedWithoutError", summaryJob("failed"), "Summary failed."},
                      SummaryEndCase{"Unrecognised", summaryJob("cancelled"), "Unexpected job status \"cancelled\"."}),
    testsupport::caseName);

TEST_F(JobTest, ANoMatchPromptStopsTheSummaryWithCodeOne) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    // Both titles begin with "meet", so resolution fails before the summary is started.
    app->on.prompts.thenReturn({prompt("p1", "Meeting notes"), prompt("p2", "Meetup recap")});
    EXPECT_EQ(runSync(runner().summarize("rec-1", "meet", std::nullopt, std::nullopt, false)), failed(1));
    EXPECT_THAT(messages, ElementsAre("Ambiguous prompt title prefix \"meet\" matches 2 prompts."));
    EXPECT_EQ(app->on.startSummary.callCount(), 0u);
}

TEST_F(JobTest, ThePromptListIsNotRetriedWhenNotReady) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    // Unlike the start calls, a not-ready prompt list ends the summary at once with code 2.
    app->on.prompts.thenThrow(ClientError::appNotReady());
    EXPECT_EQ(runSync(runner().summarize("rec-1", "meet", std::nullopt, std::nullopt, false)), failed(2));
    EXPECT_EQ(app->on.prompts.callCount(), 1u);
    EXPECT_THAT(messages, ElementsAre(notReadyMessage));
}

TEST_F(JobTest, ASummaryPollFailureIsNotRetried) {
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.startSummary.thenReturn(accepted("sum-1"));
    // The summary poll is not retried on not-ready: one request and code 2.
    app->on.summaryJobStatus.thenThrow(ClientError::appNotReady());
    EXPECT_EQ(runSync(runner().summarize("rec-1", std::nullopt, std::nullopt, std::nullopt, false)), failed(2));
    EXPECT_EQ(app->on.summaryJobStatus.callCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Destination resolution and sends

const std::vector<Destination> sampleDestinations = {
    destination("d1", "webhook", "Team hook"), destination("d2", "webhook", "Archive", "s3"),
    destination("notion", "notion-db", "Notion"), destination("d4", "email", "Notes to self", "me@example.com")};

// Used only to name the generated test case.
struct DestinationCase {
    std::string name;
    std::string query;
    // An empty chosen id means this query must fail.
    std::string chosenId;  // empty: the query fails with `description`
    std::string description;
};

class DestinationTable : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationTable, ResolvesOrDescribesTheCandidates) {
    const DestinationCase& c = GetParam();
    if (!c.chosenId.empty()) {
        // A match returns the chosen destination, whose id is compared.
        EXPECT_EQ(CommandRunner::resolveDestination(c.query, sampleDestinations).id, c.chosenId);
        return;
    }
    try {
        // Every failing case must throw; reaching the next line is a failure.
        CommandRunner::resolveDestination(c.query, sampleDestinations);
        ADD_FAILURE() << "no error";
    } catch (const DestinationMatchError& error) {
        EXPECT_EQ(error.description(), c.description);
    }
}

// The candidate list printed when nothing matches: two spaces, the id, two spaces, the name, and
// any detail in parentheses, one destination per line.
const std::string allLines =
    "  d1  Team hook\n  d2  Archive (s3)\n  notion  Notion\n  d4  Notes to self (me@example.com)";

// An id match ignores case and beats a name prefix ("notion" is both an id and a name prefix). A
// kind match ("EMAIL") counts too. Ambiguity lists only the matching destinations, and no match
// lists all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationTable,
    ::testing::Values(
        DestinationCase{"IdIgnoringCase", "D2", "d2", ""},
        DestinationCase{"IdWinsOverNamePrefix", "notion", "notion", ""}, DestinationCase{"Kind", "EMAIL", "d4", ""},
        DestinationCase{"NamePrefix", "arch", "d2", ""},
        DestinationCase{"AmbiguousKindListsTheKeptOnes", "webhook", "",
                        "\"webhook\" matches 2 destinations; pass an id:\n  d1  Team hook\n  d2  Archive (s3)"},
        DestinationCase{"AmbiguousNamePrefix", "no", "",
                        "\"no\" matches 2 destinations; pass an id:\n  notion  Notion\n  d4  Notes to self "
                        "(me@example.com)"},
        DestinationCase{"SpacesAroundAreKept", " notion", "",
                        "No destination found matching \" notion\"; pass an id:\n" + allLines},
        DestinationCase{"OnlySpaces", " \t\n", "", "No destination found matching \" \t\n\"; pass an id:\n" + allLines},
        DestinationCase{"Empty", "", "", "No destination found matching \"\"; pass an id:\n" + allLines},
        DestinationCase{"NoMatch", "slack", "", "No destination found matching \"slack\"; pass an id:\n" + allLines}),
    testsupport::caseName);

// With no destinations the message still ends its head line with a line feed and lists nothing
// after it.
TEST(DestinationResolution, AnEmptyListStillEndsTheHeadLine) {
    try {
        CommandRunner::resolveDestination("x", {});
        ADD_FAILURE() << "no error";
    } catch (const DestinationMatchError& error) {
        EXPECT_EQ(error.description(), "No destination found matching \"x\"; pass an id:\n");
    }
}

// Blank Unicode text is refused like empty text, and matching ignores case beyond ASCII: "ÉQUIPE"
// finds "équipe".
TEST(DestinationResolution, UnicodeSpacesCountAsBlank) {
    EXPECT_THROW(CommandRunner::resolveDestination("\u00a0\u3000\u2028", sampleDestinations), DestinationMatchError);
    EXPECT_EQ(CommandRunner::resolveDestination("ÉQUIPE", {destination("e", "k", "équipe")}).id, "e");
}

// A blank query is refused before matching; any other finds the one destination it begins.
TEST(DestinationResolution, BlankMeansUnicodeWhiteSpaceOnly) {
    // Each query is used as the prefix of a destination name, so a query that is not blank matches
    // that one destination.
    const struct {
        std::string query;
        bool blank;
    } cases[] = {
        {"", true},
        {" \t\n\v\f\r", true},
        {"\u0085", true},  // NEL
        {"\u00a0", true},  // no-break space
        {"\u1680\u2000\u200a\u202f\u205f\u3000", true},
        {"\u2028\u2029", true},
        {"\u200b", false},  // zero width space: a format character
        {"\u180e", false},  // Mongolian vowel separator, no longer a space
        {"\ufeff", false},
        {"\x1c", false},  // information separator: white space to Java, not to Unicode
        {" a ", false},
        {"\xff", false},
        {" \xc2", false},     // truncated sequence
        {"\xc0\xa0", false},  // overlong form of a space: ill-formed, not a space
        {"\xed\xa0\x80", false},
    };
    // Blank queries throw; all others must return the destination whose name begins with them.
    for (const auto& c : cases) {
        // Names the query in any failure report, as the loop has no separate test names.
        SCOPED_TRACE(::testing::PrintToString(c.query));
        // The name is the query plus "x", so even an empty query is a prefix of it.
        const std::vector<Destination> destinations{destination("d", "k", c.query + "x")};
        if (c.blank) {
            EXPECT_THROW(CommandRunner::resolveDestination(c.query, destinations), DestinationMatchError);
        } else {
            EXPECT_EQ(CommandRunner::resolveDestination(c.query, destinations).id, "d");
        }
    }
}

class SendTest : public JobTest {
  protected:
    // Each send test starts with all features, the sample destinations and an accepted send job;
    // tests script only the send status replies.
    void SetUp() override {
        app->on.status.thenReturn(makeStatus(allFeatureKeys));
        app->on.destinations.thenReturn(sampleDestinations);
        app->on.startSend.thenReturn(accepted("send-1"));
    }
    // The default "Team" matches only "Team hook" as a name prefix, so it resolves to "d1".
    OperationResult send(std::string to = "Team", bool json = false) {
        return runSync(runner().send("rec-1", std::move(to), json));
    }
};

TEST_F(SendTest, WithoutProgressNothingIsDrawn) {
    // No reply has progress, so nothing is drawn and not even a closing line feed is written; one
    // sleep for the unfinished reply.
    app->on.sendJobStatus.thenReturn(sendJob("pending")).thenReturn(sendJob("done"));
    EXPECT_EQ(send(), succeeded("Sent rec-1 to Team hook"));
    EXPECT_EQ(standardError, "");
    // The start gets the resolved destination id, not the query text.
    EXPECT_EQ(app->on.startSend.calls.at(0), std::make_tuple(std::string("rec-1"), std::string("d1")));
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>{1s});
}

TEST_F(SendTest, ADrawnBarIsEndedWhenTheJobIsDone) {
    // Send progress is a percentage: 40 gives 3.2 cells drawn as 3. The running reply without
    // progress draws nothing, and the done reply ends the open bar with a line feed.
    app->on.sendJobStatus.thenReturn(sendJob("running", 40))
        .thenReturn(sendJob("running"))
        .thenReturn(sendJob("done", 100));
    EXPECT_EQ(send(), succeeded("Sent rec-1 to Team hook"));
    EXPECT_EQ(standardError, "\r[###-----] 40%\n");
}

TEST_F(SendTest, AsJSONIsTheWholeRecord) {
    // The JSON output is the whole send status record with sorted keys.
    app->on.sendJobStatus.thenReturn(sendJob("done", 100));
    EXPECT_EQ(
        send("d1", true),
        succeeded(
            R"({"destination":"dest-1","jobId":"send-1","progress":100,"status":"done","transcriptionId":"rec-1"})"));
}

struct SendEndCase {
    std::string name;
    std::vector<SendJobStatus> statuses;
    std::string standardError;
};

class SendEndTable : public SendTest, public ::testing::WithParamInterface<SendEndCase> {};

TEST_P(SendEndTable, EndsWithCodeOne) {
    // Replies are queued in order, one per poll.
    for (const auto& status : GetParam().statuses) app->on.sendJobStatus.thenReturn(status);
    EXPECT_EQ(send(), failed(1));
    EXPECT_EQ(standardError, GetParam().standardError);
}

// A failure or unexpected status after a bar is preceded by a line feed; without a bar the message
// starts the stream. A failed send without error text shows "Send failed.".
INSTANTIATE_TEST_SUITE_P(
    Cases, SendEndTable,
    ::testing::Values(SendEndCase{"FailedAfterABar",
                                  {sendJob("running", 50), sendJob("failed", 50, "HTTP 500")},
                                  "\r[####----] 50%\nHTTP 500\n"},
                      SendEndCase{"FailedWithoutError", {sendJob("failed")}, "Send failed.\n"},
                      SendEndCase{"UnrecognisedAfterABar",
                                  {sendJob("running", 0), sendJob("paused")},
                                  "\r[--------] 0%\nUnexpected job status \"paused\".\n"},
                      SendEndCase{"Unrecognised", {sendJob("paused")}, "Unexpected job status \"paused\".\n"}),
    testsupport::caseName);

TEST_F(SendTest, APollFailureEndsWithoutALineFeed) {
    // A thrown poll error is not retried: code 75 for retry-later, and its message follows the 25%
    // bar with no line feed.
    app->on.sendJobStatus.thenReturn(sendJob("running", 25)).thenThrow(ClientError::retryLater("Sending"));
    EXPECT_EQ(send(), failed(75));
    EXPECT_EQ(standardError, "\r[##------] 25%Sending. Try again later.\n");
}

TEST_F(SendTest, AnUnknownDestinationStopsBeforeTheStart) {
    // Destination matching fails before the start, so no send job is created.
    EXPECT_EQ(send("slack"), failed(1));
    EXPECT_THAT(messages, ElementsAre(StartsWith("No destination found matching \"slack\"; pass an id:\n")));
    EXPECT_EQ(app->on.startSend.callCount(), 0u);
}

// Uses the base fixture directly so the retry delay can be set before the runner is built.
class SendRetry : public testsupport::RunnerFixture {};

TEST_F(SendRetry, DestinationsAndStartAreRetriedWhenNotReady) {
    // A delay distinct from the one-second poll pause, so the sleeps below can only come from
    // retries.
    retryDelay = 2s;
    app->on.status.thenReturn(makeStatus(allFeatureKeys));
    app->on.destinations.thenThrow(ClientError::appNotReady(), 2).thenReturn(sampleDestinations);
    app->on.startSend.thenThrow(ClientError::appNotReady()).thenReturn(accepted("send-1"));
    app->on.sendJobStatus.thenReturn(sendJob("done"));
    // Two not-ready destination lists and one not-ready start make three retry sleeps of 2 s; the
    // send is done on its first poll, so no one-second sleep follows.
    EXPECT_EQ(runSync(runner().send("rec-1", "d2", false)), (OperationResult{"Sent rec-1 to Archive", 0}));
    EXPECT_EQ(app->on.destinations.callCount(), 3u);
    EXPECT_EQ(app->on.startSend.callCount(), 2u);
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(3, 2s));
}

// ---------------------------------------------------------------------------------------------
// Export

PalavoxAPI::TranscriptionDetail sampleTranscript() {
    // The first segment has speaker Anna and the second none, so renderings show a name only on
    // the first.
    PalavoxAPI::TranscriptionDetail detail;
    detail.id = "rec-1";
    detail.name = "Standup";
    detail.category = "import";
    detail.date = "2025-01-01T10:00:00Z";
    detail.modified = "2025-01-01T10:00:00Z";
    detail.isTranscribed = true;
    detail.language = "en";
    detail.voiceModel = "large-3";
    detail.segmentCount = 2;
    detail.speakers = {{"s1", "Anna"}};
    PalavoxAPI::Segment first{"g1", 0, 1500, "Hello", PalavoxAPI::Speaker{"s1", "Anna"}, std::nullopt, std::nullopt};
    PalavoxAPI::Segment second{"g2", 1500, 3000, "Bye", std::nullopt, std::nullopt, std::nullopt};
    detail.segments = {first, second};
    return detail;
}

class ExportTest : public JobTest {
  protected:
    // A fresh temporary folder per test for export targets.
    TempFolder folder;

    // An absent output means the rendered text is the result; a path means it is written there and
    // the result reports the write.
    OperationResult exportTo(ExportFormat format, std::optional<std::string> output) {
        return runSync(runner().exportTranscript("rec-1", format, std::move(output)));
    }
};

class ExportFormatTable : public ExportTest, public ::testing::WithParamInterface<ExportFormat> {};

TEST_P(ExportFormatTable, PrintsTheRenderedText) {
    // Printing gives exactly what the formatter renders for the same record.
    app->on.transcription.thenReturn(sampleTranscript());
    EXPECT_EQ(exportTo(GetParam(), std::nullopt),
              succeeded(PalavoxAPI::Formatters::render(sampleTranscript(), GetParam())));
    // The fetch asks for the exact id given.
    EXPECT_EQ(std::get<0>(app->on.transcription.calls.at(0)), std::optional<std::string>("rec-1"));
    EXPECT_TRUE(messages.empty());
}

TEST_P(ExportFormatTable, WritesExactlyTheRenderedTextToTheFile) {
    app->on.transcription.thenReturn(sampleTranscript());
    // The name has no format's extension, so the output format comes from the argument, not the
    // path.
    const std::string path = (folder.path() / "out.file").string();
    const std::string format(PalavoxAPI::rawValue(GetParam()));
    // The success message names the format and the path as given.
    EXPECT_EQ(exportTo(GetParam(), path), succeeded("Wrote " + format + " transcript to " + path + "."));
    EXPECT_EQ(readFile(path), PalavoxAPI::Formatters::render(sampleTranscript(), GetParam()));
    // The folder holds only the target afterwards, so nothing else is left behind in it.
    EXPECT_THAT(folder.entries(), ElementsAre("out.file"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportFormatTable, ::testing::ValuesIn(PalavoxAPI::allExportFormats),
                         [](const auto& testInfo) { return std::string(PalavoxAPI::rawValue(testInfo.param)); });

TEST_F(ExportTest, TheTextFormatHasNoLineFeedAdded) {
    app->on.transcription.thenReturn(sampleTranscript());
    const std::string path = (folder.path() / "t.txt").string();
    exportTo(ExportFormat::txt, path);
    // The second segment has no speaker, so only its text appears, and no line feed follows the
    // last line.
    EXPECT_EQ(readFile(path), "Anna: Hello\nBye");
}

TEST_F(ExportTest, ReplacesAnExistingFileWithOrdinaryPermissions) {
    app->on.transcription.thenReturn(sampleTranscript());
    const fs::path path = folder.path() / "t.md";
    // The old content is longer than the new, so any leftover bytes would show in the read below.
    writeFile(path, "old contents that are longer than the new ones, by quite a lot");
    // With umask 022 a newly created file gets mode 0644, which the permission check expects; the
    // mask is restored right after the call.
    const mode_t mask = ::umask(022);
    const OperationResult result = exportTo(ExportFormat::md, path.string());
    ::umask(mask);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(path), "**Anna** [0:00]\nHello\n\n[0:01]\nBye");
    // The replaced file ends up with owner read-write and read for group and others, only the mode
    // bits kept by `perms::all` compared.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_THAT(folder.entries(), ElementsAre("t.md"));
}

TEST_F(ExportTest, ARelativePathIsTakenFromTheCurrentFolderAndShownAsTyped) {
    app->on.transcription.thenReturn(sampleTranscript());
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    // The relative path is written against the current folder and echoed as typed, not made
    // absolute.
    const OperationResult result = exportTo(ExportFormat::txt, "rel.txt");
    fs::current_path(previous);
    EXPECT_EQ(result, succeeded("Wrote txt transcript to rel.txt."));
    EXPECT_EQ(readFile(folder.path() / "rel.txt"), "Anna: Hello\nBye");
}

TEST_F(ExportTest, TheFetchIsRetriedWhileNotReady) {
    // Five not-ready failures then success: the fetch is retried five times with the runner's
    // retry delay each time.
    app->on.transcription.thenThrow(ClientError::appNotReady(), 5).thenReturn(sampleTranscript());
    EXPECT_EQ(exportTo(ExportFormat::txt, std::nullopt), succeeded("Anna: Hello\nBye"));
    EXPECT_EQ(clock.sleeps, std::vector<testsupport::VirtualClock::duration>(5, retryDelay));
}

TEST_F(ExportTest, AnUnknownIdWritesNothing) {
    const fs::path path = folder.path() / "keep.txt";
    writeFile(path, "keep me");
    // The fetch fails before anything is opened, so the existing file keeps its contents and no
    // other file appears.
    app->on.transcription.thenThrow(ClientError::api(404, "Transcription not found"));
    EXPECT_EQ(exportTo(ExportFormat::txt, path.string()), failed(1));
    EXPECT_THAT(messages, ElementsAre("API error (404): Transcription not found"));
    EXPECT_EQ(readFile(path), "keep me");
    EXPECT_THAT(folder.entries(), ElementsAre("keep.txt"));
}

TEST_F(ExportTest, AMissingFolderIsAWriteError) {
    app->on.transcription.thenReturn(sampleTranscript());
    const std::string path = (folder.path() / "absent" / "t.txt").string();
    EXPECT_EQ(exportTo(ExportFormat::txt, path), failed(1));
    // The message holds both the full target path and the system's "No such file or directory"
    // text.
    EXPECT_THAT(messages, ElementsAre(AllOf(HasSubstr(path), HasSubstr("No such file or directory"))));
}

TEST_F(ExportTest, AFolderAsTargetIsLeftAloneWithoutLeftovers) {
    app->on.transcription.thenReturn(sampleTranscript());
    fs::create_directory(folder.path() / "target");
    writeFile(folder.path() / "target" / "inside", "x");
    // The write fails with code 1 and one message; the folder and the file inside it are unchanged
    // and nothing else is created.
    EXPECT_EQ(exportTo(ExportFormat::txt, (folder.path() / "target").string()), failed(1));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_THAT(folder.entries(), ElementsAre("target"));
    EXPECT_EQ(readFile(folder.path() / "target" / "inside"), "x");
}

TEST_F(ExportTest, AFailedWriteLeavesTheExistingFileUntouched) {
    app->on.transcription.thenReturn(sampleTranscript());
    const fs::path path = folder.path() / "keep.srt";
    writeFile(path, "previous export");
    // Built before the table is full, as the lambda captures it by reference.
    const CommandRunner r = runner();
    const OperationResult result =
        runSync(withFileTableFull([&] { return r.exportTranscript("rec-1", ExportFormat::srt, path.string()); }));
    EXPECT_EQ(result, failed(1));
    EXPECT_THAT(messages, ElementsAre(HasSubstr("Too many open files")));
    // The old export keeps its contents and no other entry appears next to it.
    EXPECT_EQ(readFile(path), "previous export");
    EXPECT_THAT(folder.entries(), ElementsAre("keep.srt"));
}

TEST_F(ExportTest, AJSONEncodingFailureWritesNothing) {
    PalavoxAPI::TranscriptionDetail detail = sampleTranscript();
    // An infinite start time cannot be written as JSON, so rendering fails before the target is
    // created and the folder stays empty.
    detail.segments[0].start = std::numeric_limits<double>::infinity();
    app->on.transcription.thenReturn(detail);
    EXPECT_EQ(exportTo(ExportFormat::json, (folder.path() / "t.json").string()), failed(1));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
