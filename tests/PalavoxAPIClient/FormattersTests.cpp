// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/Formatters.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace PalavoxAPI;

namespace {

// Builds a segment from times in seconds; leaving `speaker` out makes it absent, which the
// renderers treat differently from an empty name.
RenderableSegment seg(double start, double end, std::string text, std::optional<std::string> speaker = std::nullopt) {
    return RenderableSegment{start, end, std::move(text), std::move(speaker)};
}

// Renders to one string. The producer's "{}" is only used for json, so text-format expectations
// never depend on it.
std::string renderSegments(const std::vector<RenderableSegment>& segments, ExportFormat format) {
    return Formatters::render(segments, format, [] { return std::string("{}"); });
}

// Keeps every piece a sink receives, in arrival order, so tests can check piece sizes and
// boundaries as well as the concatenated text from `joined`.
struct Pieces {
    std::vector<std::string> pieces;
    std::string joined() const {
        std::string text;
        for (const auto& piece : pieces) text += piece;
        return text;
    }
};

// Streams through the sink overload and copies each `string_view` into an owned string, so the
// pieces can still be inspected after `render` returns.
Pieces streamSegments(const std::vector<RenderableSegment>& segments, ExportFormat format) {
    Pieces result;
    Formatters::render(
        segments, format, [] { return std::string("{}"); },
        [&result](std::string_view piece) { result.pieces.emplace_back(piece); });
    return result;
}

// ---------------------------------------------------------------------------------------------
// ExportFormat

TEST(ExportFormatTest, RawValuesInListingOrder) {
    // The expected list follows `allExportFormats` index by index, and each value is checked in
    // both directions: format to raw value and raw value back to format.
    const std::vector<std::string> expected = {"txt", "srt", "vtt", "json", "md"};
    ASSERT_EQ(allExportFormats.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allExportFormats[i]), expected[i]);
        EXPECT_EQ(exportFormat(expected[i]), allExportFormats[i]);
    }
}

// Parsing is exact. Case, surrounding whitespace, a trailing newline, the empty string and longer
// names all yield nullopt.
TEST(ExportFormatTest, OnlyExactRawValuesParse) {
    for (const char* text : {"TXT", "Srt", " txt", "txt ", "", "markdown", "json\n", "m d"})
        EXPECT_EQ(exportFormat(text), std::nullopt) << '"' << text << '"';
}

// ---------------------------------------------------------------------------------------------
// Rendering tables: every format for the same inputs, byte for byte.

struct RenderCase {
    // Holds one expected output per text format. JSON is left out because in segment rendering it
    // is whatever the producer returns.
    std::string name;
    std::vector<RenderableSegment> segments;
    std::string txt, srt, vtt, md;
};

// Lets gtest print a failing parameter as its name instead of dumping its segments.
std::ostream& operator<<(std::ostream& os, const RenderCase& c) { return os << c.name; }

// Built once as a function-local static, and read by `ValuesIn` when the suite is instantiated.
const std::vector<RenderCase>& renderCases() {
    // SRT numbers each cue and puts a comma before milliseconds. VTT starts with a WEBVTT header
    // even when empty, puts a dot before milliseconds, and precedes each unnumbered cue with an
    // empty line. SRT/VTT order cues by start, keeping input order on ties, and number them by
    // input position (c,a,d,b becomes 2,4,1,3). Hours are not capped (360000 s gives 100:00:00).
    // Milliseconds truncate (1.2349 s gives 234). An end before its start prints as the start.
    // Text newlines and spaces are copied as they are.
    static const std::vector<RenderCase> cases = {
        {"Empty", {}, "", "", "WEBVTT\n\n", ""},
        {"OneSegmentWithSpeaker",
         {seg(0, 1.5, "Hello", "Anna")},
         "Anna: Hello",
         "1\n00:00:00,000 --> 00:00:01,500\nAnna: Hello\n",
         "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.500\nAnna: Hello\n\n",
         "**Anna** [0:00]\nHello"},
        {"OneSegmentWithoutSpeaker",
         {seg(2.5, 3, "Hello")},
         "Hello",
         "1\n00:00:02,500 --> 00:00:03,000\nHello\n",
         "WEBVTT\n\n\n00:00:02.500 --> 00:00:03.000\nHello\n\n",
         "[0:02]\nHello"},
        {"TwoSpeakers",
         {seg(0, 1.5, "Hello", "Anna"), seg(1.5, 3, "Hi", "Ben")},
         "Anna: Hello\nBen: Hi",
         "1\n00:00:00,000 --> 00:00:01,500\nAnna: Hello\n\n2\n00:00:01,500 --> 00:00:03,000\nBen: Hi\n",
         "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.500\nAnna: Hello\n\n\n00:00:01.500 --> 00:00:03.000\nBen: Hi\n\n",
         "**Anna** [0:00]\nHello\n\n**Ben** [0:01]\nHi"},
        {"EmptySpeakerNameIsPresent",
         {seg(0, 1, "x", "")},
         ": x",
         "1\n00:00:00,000 --> 00:00:01,000\n: x\n",
         "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.000\n: x\n\n",
         "**** [0:00]\nx"},
        // Equal starts keep input order; every cue keeps its input position as its number.
        {"UnsortedStartsStable",
         {seg(5, 6, "c"), seg(1, 2, "a"), seg(5, 7, "d"), seg(1, 3, "b")},
         "c\na\nd\nb",
         "2\n00:00:01,000 --> 00:00:02,000\na\n\n4\n00:00:01,000 --> 00:00:03,000\nb\n\n"
         "1\n00:00:05,000 --> 00:00:06,000\nc\n\n3\n00:00:05,000 --> 00:00:07,000\nd\n",
         "WEBVTT\n\n\n00:00:01.000 --> 00:00:02.000\na\n\n\n00:00:01.000 --> 00:00:03.000\nb\n\n"
         "\n00:00:05.000 --> 00:00:06.000\nc\n\n\n00:00:05.000 --> 00:00:07.000\nd\n\n",
         "[0:05]\nc a d b"},
        {"HoursBeyondTwoDigits",
         {seg(360000, 363723.042, "late", "Vo")},
         "Vo: late",
         "1\n100:00:00,000 --> 101:02:03,042\nVo: late\n",
         "WEBVTT\n\n\n100:00:00.000 --> 101:02:03.042\nVo: late\n\n",
         "**Vo** [100:00:00]"
         "\nlate"},
        {"WholeMillisecondsExact",
         {seg(4100 / 1000.0, 5001 / 1000.0, "a"), seg(5005 / 1000.0, 5234 / 1000.0, "b")},
         "a\nb",
         "1\n00:00:04,100 --> 00:00:05,001\na\n\n2\n00:00:05,005 --> 00:00:05,234\nb\n",
         "WEBVTT\n\n\n00:00:04.100 --> 00:00:05.001\na\n\n\n00:00:05.005 --> 00:00:05.234\nb\n\n",
         "[0:04]\na b"},
        {"FractionalMillisecondsTruncate",
         {seg(1234.9 / 1000.0, 1999.9999 / 1000.0, "a")},
         "a",
         "1\n00:00:01,234 --> 00:00:01,999\na\n",
         "WEBVTT\n\n\n00:00:01.234 --> 00:00:01.999\na\n\n",
         "[0:01]\na"},
        {"EndBeforeStartEndsAtStart",
         {seg(10.25, 3, "back")},
         "back",
         "1\n00:00:10,250 --> 00:00:10,250\nback\n",
         "WEBVTT\n\n\n00:00:10.250 --> 00:00:10.250\nback\n\n",
         "[0:10]\nback"},
        {"MultiLineText",
         {seg(0, 1, "one\ntwo", "A"), seg(1, 2, "three\n", "B")},
         "A: one\ntwo\nB: three\n",
         "1\n00:00:00,000 --> 00:00:01,000\nA: one\ntwo\n\n2\n00:00:01,000 --> 00:00:02,000\nB: three\n\n",
         "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.000\nA: one\ntwo\n\n\n00:00:01.000 --> 00:00:02.000\nB: three\n\n\n",
         "**A** [0:00]\none\ntwo\n\n**B** [0:01]\nthree\n"},
        {"NonASCII",
         {seg(61, 62, "Grüße, 你好 👋", "Zoë"), seg(62, 63, "  untrimmed  ")},
         "Zoë: Grüße, 你好 👋\n  untrimmed  ",
         "1\n00:01:01,000 --> 00:01:02,000\nZoë: Grüße, 你好 👋\n\n2\n00:01:02,000 --> 00:01:03,000\n  untrimmed  \n",
         "WEBVTT\n\n\n00:01:01.000 --> 00:01:02.000\nZoë: Grüße, 你好 👋\n\n\n00:01:02.000 --> 00:01:03.000\n  "
         "untrimmed  \n\n",
         "**Zoë** [1:01]\nGrüße, 你好 👋\n\n[1:02]\n  untrimmed  "},
        // Runs: A A | none none | B; the texts of a run are joined by one space.
        {"MarkdownRuns",
         {seg(0, 1, "a1", "A"), seg(1, 2, "a2", "A"), seg(65.9, 66, "n1"), seg(66, 67, "n2"),
          seg(3725, 3726, "b", "B")},
         "A: a1\nA: a2\nn1\nn2\nB: b",
         "1\n00:00:00,000 --> 00:00:01,000\nA: a1\n\n2\n00:00:01,000 --> 00:00:02,000\nA: a2\n\n"
         "3\n00:01:05,900 --> 00:01:06,000\nn1\n\n4\n00:01:06,000 --> 00:01:07,000\nn2\n\n"
         "5\n01:02:05,000 --> 01:02:06,000\nB: b\n",
         "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.000\nA: a1\n\n\n00:00:01.000 --> 00:00:02.000\nA: a2\n\n"
         "\n00:01:05.900 --> 00:01:06.000\nn1\n\n\n00:01:06.000 --> 00:01:07.000\nn2\n\n"
         "\n01:02:05.000 --> 01:02:06.000\nB: b\n\n",
         "**A** [0:00]\na1 a2\n\n[1:05]\nn1 n2\n\n**B** [1:02:05]\nb"},
    };
    return cases;
}

// Each table case runs once per text format; the txt and md tests also check the direct helpers.
class RenderTableTest : public ::testing::TestWithParam<RenderCase> {};

// Both routes must agree: `render` with txt and `plainText`.
TEST_P(RenderTableTest, PlainText) {
    EXPECT_EQ(renderSegments(GetParam().segments, ExportFormat::txt), GetParam().txt);
    EXPECT_EQ(Formatters::plainText(GetParam().segments), GetParam().txt);
}

TEST_P(RenderTableTest, SubRip) { EXPECT_EQ(renderSegments(GetParam().segments, ExportFormat::srt), GetParam().srt); }

TEST_P(RenderTableTest, WebVTT) { EXPECT_EQ(renderSegments(GetParam().segments, ExportFormat::vtt), GetParam().vtt); }

// Both routes must agree: `render` with md and `markdown`.
TEST_P(RenderTableTest, Markdown) {
    EXPECT_EQ(renderSegments(GetParam().segments, ExportFormat::md), GetParam().md);
    EXPECT_EQ(Formatters::markdown(GetParam().segments), GetParam().md);
}

INSTANTIATE_TEST_SUITE_P(Formatters, RenderTableTest, ::testing::ValuesIn(renderCases()), testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Markdown timestamps and runs

struct TimestampCase {
    // The start in seconds, and the heading text expected between the brackets.
    double start;
    std::string heading;
};

class MarkdownTimestampTest : public ::testing::TestWithParam<TimestampCase> {};

// With end 0 and no speaker, the output depends only on the heading, which is the floor of the
// start. For example, 65.9 floors to 65 and shows as 1:05, and 3599.999 stays 59:59.
TEST_P(MarkdownTimestampTest, FloorOfStart) {
    EXPECT_EQ(Formatters::markdown({seg(GetParam().start, 0, "t")}), "[" + GetParam().heading + "]\nt");
}

// Under an hour the form is m:ss with unpadded minutes; from 3600 it is h:mm:ss. Negative starts
// split by truncating division: -65 gives -1 minute and -5 seconds, and -0.5 floors to -1.
INSTANTIATE_TEST_SUITE_P(Formatters, MarkdownTimestampTest,
                         ::testing::Values(TimestampCase{0, "0:00"}, TimestampCase{0.999, "0:00"},
                                           TimestampCase{65.9, "1:05"}, TimestampCase{599, "9:59"},
                                           TimestampCase{3599, "59:59"}, TimestampCase{3599.999, "59:59"},
                                           TimestampCase{3600, "1:00:00"}, TimestampCase{3725, "1:02:05"},
                                           TimestampCase{36000, "10:00:00"}, TimestampCase{360000, "100:00:00"},
                                           // printf semantics for negative starts (not produced by the app)
                                           TimestampCase{-5, "0:-5"}, TimestampCase{-0.5, "0:-1"},
                                           TimestampCase{-65, "-1:-5"}));

// Only adjacent segments with the same speaker form one run, so the last "A" gets a fresh heading
// at 0:03.
TEST(MarkdownTest, OnlyConsecutiveSegmentsMerge) {
    EXPECT_EQ(
        Formatters::markdown({seg(0, 1, "1", "A"), seg(1, 2, "2", "A"), seg(2, 3, "3", "B"), seg(3, 4, "4", "A")}),
        "**A** [0:00]\n1 2\n\n**B** [0:02]\n3\n\n**A** [0:03]\n4");
}

TEST(MarkdownTest, SpeakerEqualityIsCanonical) {
    // "Zoë" precomposed (U+00EB) and decomposed (e + U+0308) are one speaker; the run keeps the first spelling.
    EXPECT_EQ(Formatters::markdown({seg(0, 1, "a", "Zo\u00EB"), seg(1, 2, "b", "Zoe\u0308")}),
              "**Zo\u00EB** [0:00]\na b");
    // Case differs: two speakers.
    EXPECT_EQ(Formatters::markdown({seg(0, 1, "a", "ann"), seg(1, 2, "b", "Ann")}),
              "**ann** [0:00]\na\n\n**Ann** [0:01]\nb");
}

// An absent speaker gives a bare timestamp heading. An empty name gives "****" and still merges
// with the next empty name.
TEST(MarkdownTest, AbsentAndEmptySpeakerAreDifferent) {
    EXPECT_EQ(Formatters::markdown({seg(0, 1, "a"), seg(1, 2, "b", ""), seg(2, 3, "c", "")}),
              "[0:00]\na\n\n**** [0:01]\nb c");
}

// Markdown does not sort. A run's heading uses its first segment's start (70 s shows as 1:10),
// even though a later segment in the run starts earlier.
TEST(MarkdownTest, RunStartsAtItsFirstSegment) {
    EXPECT_EQ(Formatters::markdown({seg(70, 71, "a", "A"), seg(10, 11, "b", "A")}), "**A** [1:10]\na b");
}

// A NaN start reads as 0. Positive and negative infinity each clamp to one fixed extreme instead
// of failing.
TEST(MarkdownTest, StartsWithoutATimestampAreClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Formatters::markdown({seg(nan, 0, "a")}), "[0:00]\na");
    EXPECT_EQ(Formatters::markdown({seg(inf, 0, "a")}), "[2562047788015215:30:07]\na");
    EXPECT_EQ(Formatters::markdown({seg(-inf, 0, "a")}), "[-30:-8]\na");
}

// ---------------------------------------------------------------------------------------------
// Subtitle times

struct TimeCase {
    // Input seconds and the hour, minute, second and millisecond fields `fromSeconds` must
    // produce.
    double seconds;
    std::uint64_t hours, minutes, secs, millis;
};

class SubtitleTimeTest : public ::testing::TestWithParam<TimeCase> {};

// `secondsValue` must keep the input exactly. NaN is skipped because it never compares equal to
// itself.
TEST_P(SubtitleTimeTest, Split) {
    const auto& c = GetParam();
    const auto time = SubtitleTime::fromSeconds(c.seconds);
    EXPECT_EQ(time.hours, c.hours);
    EXPECT_EQ(time.minutes, c.minutes);
    EXPECT_EQ(time.seconds, c.secs);
    EXPECT_EQ(time.milliseconds, c.millis);
    if (!std::isnan(c.seconds)) {
        EXPECT_EQ(time.secondsValue, c.seconds);
    }
}

// Worked splits: 4.1 s gives 4 s and 100 ms even though 4.1 is inexact in binary. 1.2349 s
// truncates to 234 ms, and 0.0005 s to 0. Negative and NaN inputs give all zeros. Infinity and
// 1e30 give the same ceiling split.
INSTANTIATE_TEST_SUITE_P(
    Formatters, SubtitleTimeTest,
    ::testing::Values(TimeCase{0, 0, 0, 0, 0}, TimeCase{4100 / 1000.0, 0, 0, 4, 100},
                      TimeCase{2001 / 1000.0, 0, 0, 2, 1}, TimeCase{1005 / 1000.0, 0, 0, 1, 5},
                      TimeCase{1234 / 1000.0, 0, 0, 1, 234}, TimeCase{1234.9 / 1000.0, 0, 0, 1, 234},
                      TimeCase{0.0005, 0, 0, 0, 0}, TimeCase{0.9999, 0, 0, 0, 999}, TimeCase{59.999, 0, 0, 59, 999},
                      TimeCase{60, 0, 1, 0, 0}, TimeCase{3599.999, 0, 59, 59, 999}, TimeCase{3600, 1, 0, 0, 0},
                      TimeCase{3600000123 / 1000.0, 1000, 0, 0, 123},
                      TimeCase{8999999999999 / 1000.0, 2499999, 59, 59, 999},
                      // No time form: clamped.
                      TimeCase{-0.0005, 0, 0, 0, 0}, TimeCase{-1, 0, 0, 0, 0},
                      TimeCase{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0},
                      TimeCase{std::numeric_limits<double>::infinity(), 5124095576030430, 26, 8, 0},
                      TimeCase{1e30, 5124095576030430, 26, 8, 0}));

// Covers 120000 whole milliseconds, each divided by 1000 and split back. Every count must come
// back exact, never one millisecond below.
TEST(SubtitleTimeTest, EveryWholeMillisecondOfAMinuteIsExact) {
    // ASSERT stops at the first bad value, and the streamed `ms` names it.
    for (std::int64_t ms = 0; ms < 120000; ++ms) {
        const auto time = SubtitleTime::fromSeconds(static_cast<double>(ms) / 1000.0);
        ASSERT_EQ(time.milliseconds, static_cast<std::uint64_t>(ms % 1000)) << ms;
        ASSERT_EQ(time.seconds, static_cast<std::uint64_t>((ms / 1000) % 60)) << ms;
    }
}

// The NaN start sorts as time 0, ahead of start 1. It keeps its input position, 2, as its cue
// number.
TEST(SubtitleTest, NaNStartsDoNotBreakOrdering) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(renderSegments({seg(2, 3, "b"), seg(nan, 1, "n"), seg(1, 2, "a")}, ExportFormat::srt),
              "2\n00:00:00,000 --> 00:00:01,000\nn\n\n3\n00:00:01,000 --> 00:00:02,000\na\n\n"
              "1\n00:00:02,000 --> 00:00:03,000\nb\n");
}

// ---------------------------------------------------------------------------------------------
// Segment conversion

// A document of `count` segments, rendered whole and streamed, against the SubtitleDocument of the
// same cues. Starts go backwards now and then, so the cues are reordered.
void expectRenderingOfTheCueDocument(int count) {
    // The expected cues are built independently, numbered from 1 by input position and left in
    // input order. This checks that rendering sorts and numbers exactly as `SubtitleDocument`
    // does.
    std::vector<RenderableSegment> segments;
    std::vector<SubtitleCue> cues;
    std::string plain;
    for (int i = 0; i < count; ++i) {
        // Every thousandth segment starts 7.25 s earlier than its neighbours; for example i=999
        // starts at 492.25 rather than 499.5. That moves it ahead of about fifteen earlier cues.
        const double start = (i % 1000 == 999) ? i * 0.5 - 7.25 : i * 0.5;
        std::optional<std::string> speaker;
        // The speaker cycles with i%3: none, "Anna", then a precomposed "Zoë".
        if (i % 3 != 0) speaker = i % 3 == 1 ? "Anna" : "Zo\u00EB";
        segments.push_back(seg(start, start + 0.4, "segment " + std::to_string(i) + " of a long recording", speaker));
        // A cue line is "speaker: text" when a speaker is present, matching the txt and srt forms
        // in the table.
        const std::string line = speaker ? *speaker + ": " + segments.back().text : segments.back().text;
        cues.push_back(SubtitleCue{static_cast<std::size_t>(i) + 1, SubtitleTime::fromSeconds(start),
                                   SubtitleTime::fromSeconds(start + 0.4), line});
        // Plain text separates lines with one newline and has none after the last line.
        if (i > 0) plain += '\n';
        plain += line;
    }
    const SubtitleDocument document(std::move(cues));
    EXPECT_EQ(renderSegments(segments, ExportFormat::txt), plain);
    EXPECT_EQ(renderSegments(segments, ExportFormat::srt), document.srt());
    EXPECT_EQ(renderSegments(segments, ExportFormat::vtt), document.vtt());
    EXPECT_EQ(streamSegments(segments, ExportFormat::txt).joined(), plain);
    EXPECT_EQ(streamSegments(segments, ExportFormat::srt).joined(), document.srt());
    EXPECT_EQ(streamSegments(segments, ExportFormat::vtt).joined(), document.vtt());
    const std::string markdown = renderSegments(segments, ExportFormat::md);
    // Every segment's speaker differs from the one before, so each is its own markdown run. Only
    // the ends are checked: the first segment has no speaker, and every count used ends on a text
    // like "segment 2999 of a long recording".
    EXPECT_EQ(markdown.substr(0, 32), "[0:00]\nsegment 0 of a long recor");
    EXPECT_EQ(markdown.substr(markdown.size() - 21), "9 of a long recording");
}

// Many chunks and three reorderings.
TEST(RenderLargeTest, WritesWhatTheCueDocumentWrites) { expectRenderingOfTheCueDocument(3000); }

// Outputs of many megabytes take another path to their memory; their text is the same.
TEST(RenderLargeFullSize, WritesWhatTheCueDocumentWrites) { expectRenderingOfTheCueDocument(300000); }

// ---------------------------------------------------------------------------------------------
// Streaming: the pieces a sink receives, joined, are the string form's text byte for byte.

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// One streaming scenario, shared across every format it is combined with.
struct StreamCase {
    std::string name;
    // Shared: every process builds the table, and gtest copies each case several times.
    std::shared_ptr<const std::vector<RenderableSegment>> segments;
    // Set to false when a single text or name can exceed a chunk, which turns off the piece-size
    // bound.
    bool shortTexts = true;  // every piece then stays within two chunks
};

// Wraps the segments in a shared, const vector so copies of the case share one list.
StreamCase streamCase(std::string name, std::vector<RenderableSegment> segments, bool shortTexts = true) {
    return {std::move(name), std::make_shared<const std::vector<RenderableSegment>>(std::move(segments)), shortTexts};
}

// Built when the suite is instantiated, so the 20000-segment case is generated once per process.
std::vector<StreamCase> streamCases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<StreamCase> cases;
    cases.push_back(streamCase("Empty", {}));
    cases.push_back(streamCase("One", {seg(1.5, 2, "only", "Anna")}));
    // Combines a NaN start, an end before its start, two equal starts and speaker changes.
    cases.push_back(
        streamCase("Unsorted", {seg(9, 10, "c", "B"), seg(nan, 1, "n"), seg(1, 2, "a", "A"), seg(1, 0.5, "b", "A")}));
    cases.push_back(streamCase(
        "Unicode", {seg(0, 1, "Grüße, 日本語 🎙️", "Zo\u00EB"), seg(1, 2, "line\nfeed", "Zoe\u0308")}));

    // Two- and four-byte characters in texts whose lengths are not multiples of each other, so the
    // chunk size is crossed at many different offsets inside a character.
    std::vector<RenderableSegment> multiByte;
    // The text lengths are i%5 ASCII bytes plus one to three 2-byte "é" or 4-byte "🎙". Every 97th
    // segment starts 3 s early to force reordering, and three in four have a speaker.
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::string(static_cast<std::size_t>(i % 5), 'x');
        for (int k = 0; k < 1 + i % 3; ++k) text += i % 2 ? "é" : "🎙";
        multiByte.push_back(seg(i * 0.25 - (i % 97 == 96 ? 3 : 0), i * 0.25 + 0.2, text,
                                i % 4 ? std::optional<std::string>("Zoë") : std::nullopt));
    }
    cases.push_back(streamCase("MultiByteAcrossChunks", std::move(multiByte)));

    // Texts and names as long as a chunk or longer go to the sink on their own.
    std::string longText;
    while (longText.size() < Formatters::chunkBytes + 3) longText += "añ🎙";
    // Places a text longer than a chunk, a speaker name longer than a chunk, and an ASCII text
    // exactly one chunk long.
    cases.push_back(
        streamCase("LongTexts",
                   {seg(0, 1, "short", "A"), seg(1, 2, longText, "A"), seg(2, 3, "x", longText), seg(3, 4, longText),
                    seg(4, 5, std::string(Formatters::chunkBytes, 'z')), seg(5, 6, "end")},
                   false));
    return cases;
}

// Each stream case is paired with each of the five formats.
class RenderStreamTest : public ::testing::TestWithParam<std::tuple<StreamCase, ExportFormat>> {};

// The joined pieces must equal the one-string form. No piece may be empty, and none may start with
// a UTF-8 continuation byte (10xxxxxx), so every cut lands on a character start.
TEST_P(RenderStreamTest, PiecesJoinToTheStringForm) {
    const auto& [streamCase, format] = GetParam();
    const Pieces stream = streamSegments(*streamCase.segments, format);
    EXPECT_EQ(stream.joined(), renderSegments(*streamCase.segments, format));
    for (const auto& piece : stream.pieces) {
        ASSERT_FALSE(piece.empty());
        EXPECT_FALSE(isContinuationByte(piece.front())) << "a piece starts inside a character";
        if (streamCase.shortTexts) {
            EXPECT_LT(piece.size(), 2 * Formatters::chunkBytes);
        }
    }
}

// The json pairing streams only the producer's "{}", so it checks the sink path when the output is
// tiny.
INSTANTIATE_TEST_SUITE_P(FormatsAndSegments, RenderStreamTest,
                         ::testing::Combine(::testing::ValuesIn(streamCases()),
                                            ::testing::Values(ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt,
                                                              ExportFormat::md, ExportFormat::json)),
                         [](const auto& testInfo) {
                             // Names each instance as case name, underscore, raw format value, for
                             // example "Unicode_vtt".
                             return std::get<0>(testInfo.param).name + "_" +
                                    std::string(rawValue(std::get<1>(testInfo.param)));
                         });

// A large document arrives in many pieces, each handed on as the buffer fills, not at the end.
TEST(RenderStreamingTest, LargeDocumentArrivesInBoundedPieces) {
    // 100000 short segments produce enough output to flush many times in every text format.
    std::vector<RenderableSegment> segments;
    for (int i = 0; i < 100000; ++i) segments.push_back(seg(i, i + 1, "segment " + std::to_string(i), "Anna"));
    for (const auto format : {ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt, ExportFormat::md}) {
        const Pieces stream = streamSegments(segments, format);
        ASSERT_GT(stream.pieces.size(), 10u) << rawValue(format);
        // Every piece except the last must be at least one chunk and less than 256 bytes over it.
        // This shows the buffer is handed on as soon as it reaches a chunk, not held to the end.
        for (std::size_t i = 0; i + 1 < stream.pieces.size(); ++i) {
            EXPECT_GE(stream.pieces[i].size(), Formatters::chunkBytes);
            EXPECT_LT(stream.pieces[i].size(), Formatters::chunkBytes + 256);
        }
    }
}

// Output from 50000 segments fills a chunk long before the end, so the sink is reached mid-render.
TEST(RenderStreamingTest, SinkFailureEndsTheRendering) {
    std::vector<RenderableSegment> segments;
    for (int i = 0; i < 50000; ++i) segments.push_back(seg(i, i + 1, "segment " + std::to_string(i)));
    int calls = 0;
    // Throws on its first call. The exception must leave `render` with no second call and no later
    // write.
    const TextSink failing = [&calls](std::string_view) {
        ++calls;
        throw std::runtime_error("disk full");
    };
    // A default-constructed `JSONProducer` is passed because srt never calls it.
    EXPECT_THROW(Formatters::render(segments, ExportFormat::srt, JSONProducer(), failing), std::runtime_error);
    EXPECT_EQ(calls, 1);
}

// `JobSegment` times are in milliseconds: 4100 becomes 4.1 s and 2001 becomes 2.001 s. An end
// before its start is kept as it is, and absent and empty speakers stay distinct.
TEST(RenderableSegmentsTest, FromJobSegments) {
    const std::vector<JobSegment> jobs = {
        {4100, 2001, "a", "Anna"}, {3600000, 3599999, "b", std::nullopt}, {0, 1, "c", ""}};
    const auto segments = Formatters::renderableSegments(jobs);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].start, 4.1);
    EXPECT_EQ(segments[0].end, 2.001);
    EXPECT_EQ(segments[0].text, "a");
    EXPECT_EQ(segments[0].speaker, "Anna");
    EXPECT_EQ(segments[1].speaker, std::nullopt);
    EXPECT_EQ(segments[2].speaker, std::optional<std::string>(""));
    EXPECT_EQ(Formatters::markdown(segments), "**Anna** [0:04]\na\n\n[1:00:00]\nb\n\n**** [0:00]\nc");
    // 3599999 ms is 3599.999 s, whose floor gives 59:59 rather than 1:00:00.
    EXPECT_EQ(Formatters::markdown(Formatters::renderableSegments(std::vector<JobSegment>{{3599999, 0, "x", {}}})),
              "[59:59]\nx");
}

// Stored segments also carry milliseconds (15 becomes 0.015 s). The speaker becomes the
// `Speaker`'s name, not its id.
TEST(RenderableSegmentsTest, FromStoredSegments) {
    const std::vector<Segment> stored = {
        {"s1", 1500.0, 2750.5, "Hi", Speaker{"sp1", "Anna"}, "label", "comment"},
        {"s2", 15, 10, "there", std::nullopt, std::nullopt, std::nullopt},
    };
    const auto segments = Formatters::renderableSegments(stored);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start, 1.5);
    EXPECT_EQ(segments[0].end, 2750.5 / 1000.0);
    EXPECT_EQ(segments[0].speaker, "Anna");
    EXPECT_EQ(segments[1].start, 0.015);
    EXPECT_EQ(segments[1].speaker, std::nullopt);
    EXPECT_EQ(Formatters::plainText(segments), "Anna: Hi\nthere");
}

// ---------------------------------------------------------------------------------------------
// Whole transcripts

TranscriptionDetail sampleTranscript() {
    // The second segment starts before the first, so sorted and unsorted formats differ.
    // `segmentCount` 3 is copied into the JSON as given.
    return TranscriptionDetail{
        "rec/1",
        "Call",
        "meeting",
        "2024-05-01T22:30:00Z",
        "2024-05-02T08:00:00Z",
        true,
        "de",
        "large-v3",
        3,
        {Speaker{"sp1", "Anna"}},
        {Segment{"s1", 1500.0, 2750.5, "Grüße", Speaker{"sp1", "Anna"}, "intro", std::nullopt},
         Segment{"s2", 0, 1000, "first", std::nullopt, std::nullopt, "note"}},
    };
}

// Keys follow the record's field order. "/" is written as "\/". Whole doubles print without a
// fraction (1500). Absent optional fields are omitted entirely.
TEST(RenderTranscriptTest, JSONIsTheWholeRecordInFieldOrder) {
    EXPECT_EQ(Formatters::render(sampleTranscript(), ExportFormat::json),
              R"({"id":"rec\/1","name":"Call","category":"meeting","date":"2024-05-01T22:30:00Z",)"
              R"("modified":"2024-05-02T08:00:00Z","isTranscribed":true,"language":"de","voiceModel":"large-v3",)"
              R"("segmentCount":3,"speakers":[{"id":"sp1","name":"Anna"}],)"
              R"("segments":[{"id":"s1","start":1500,"end":2750.5,"text":"Grüße","speaker":{"id":"sp1","name":"Anna"},)"
              R"("label":"intro"},{"id":"s2","start":0,"end":1000,"text":"first","comment":"note"}]})");
}

TEST(RenderTranscriptTest, JSONOfEmptyTranscriptHasEmptySegments) {
    auto transcript = sampleTranscript();
    transcript.segments.clear();
    const auto json = Formatters::render(transcript, ExportFormat::json);
    // An empty list is still written as an empty array, not dropped.
    EXPECT_NE(json.find(R"("segments":[])"), std::string::npos) << json;
}

// JSON rejects an infinite start, while the text formats clamp it as SubtitleTime does.
TEST(RenderTranscriptTest, JSONFailsForNonFiniteTimes) {
    auto transcript = sampleTranscript();
    transcript.segments[0].start = std::numeric_limits<double>::infinity();
    EXPECT_ANY_THROW(Formatters::render(transcript, ExportFormat::json));
    // The text formats still render.
    EXPECT_NO_THROW(Formatters::render(transcript, ExportFormat::srt));
}

// txt and md keep input order, with the Anna run first. srt and vtt sort by start, so s2 at 0 ms
// leads and keeps number 2.
TEST(RenderTranscriptTest, TextFormatsUseConvertedSegmentsInInputOrder) {
    const auto transcript = sampleTranscript();
    EXPECT_EQ(Formatters::render(transcript, ExportFormat::txt), "Anna: Grüße\nfirst");
    EXPECT_EQ(Formatters::plainText(transcript), "Anna: Grüße\nfirst");
    EXPECT_EQ(Formatters::render(transcript, ExportFormat::srt),
              "2\n00:00:00,000 --> 00:00:01,000\nfirst\n\n1\n00:00:01,500 --> 00:00:02,750\nAnna: Grüße\n");
    EXPECT_EQ(Formatters::render(transcript, ExportFormat::vtt),
              "WEBVTT\n\n\n00:00:00.000 --> 00:00:01.000\nfirst\n\n\n00:00:01.500 --> 00:00:02.750\nAnna: Grüße\n\n");
    EXPECT_EQ(Formatters::render(transcript, ExportFormat::md), "**Anna** [0:01]\nGrüße\n\n[0:00]\nfirst");
}

TEST(RenderTranscriptTest, StreamedPiecesJoinToTheStringForm) {
    const auto transcript = sampleTranscript();
    // Includes json, so the record's own encoding must stream to the same bytes.
    for (const auto format : allExportFormats) {
        std::string joined;
        Formatters::render(transcript, format, [&joined](std::string_view piece) { joined += piece; });
        EXPECT_EQ(joined, Formatters::render(transcript, format)) << rawValue(format);
    }
}

// The producer is called only for json, and exactly once there.
TEST(RenderSegmentsTest, ProducerRunsOnlyForJSON) {
    int calls = 0;
    const JSONProducer producer = [&calls] {
        ++calls;
        return std::string("{\"x\":1}");
    };
    const std::vector<RenderableSegment> segments = {seg(0, 1, "a")};
    for (const auto format : {ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt, ExportFormat::md})
        Formatters::render(segments, format, producer);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Formatters::render(segments, ExportFormat::json, producer), "{\"x\":1}");
    EXPECT_EQ(calls, 1);
}

TEST(RenderSegmentsTest, ProducerFailurePassesThrough) {
    // The producer's exception reaches the caller unchanged for json. txt never calls it, so empty
    // input simply gives "".
    const JSONProducer failing = []() -> std::string { throw std::runtime_error("cannot encode"); };
    EXPECT_THROW(Formatters::render({}, ExportFormat::json, failing), std::runtime_error);
    EXPECT_EQ(Formatters::render({}, ExportFormat::txt, failing), "");
}

}  // namespace

// A transcript renders from its own segments exactly as its converted segments render, in one piece
// or streamed, and its json is the record as encodeJSON writes it.
TEST(RenderTranscriptTest, RendersFromItsSegmentsAsFromConvertedOnes) {
    // 3000 extra segments follow the two sample ones. Starts cycle through thirteen values, so
    // sorting reorders heavily, and every eleventh start is NaN.
    auto transcript = sampleTranscript();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string longText;
    while (longText.size() < Formatters::chunkBytes + 5) longText += "añ🎙/";
    for (int i = 0; i < 3000; ++i) {
        std::optional<Speaker> speaker;
        // Every fifth segment has no speaker. The others alternate precomposed and decomposed
        // spellings, which markdown merges as one speaker.
        if (i % 5 != 0) speaker = Speaker{"sp", i % 3 ? "Zo\u00EB" : "Zoe\u0308"};
        transcript.segments.push_back(Segment{"s" + std::to_string(i), i % 11 == 10 ? nan : 977.0 * (i % 13),
                                              1234.5 * i, i == 1500 ? longText : "text " + std::to_string(i), speaker});
    }
    const auto converted = Formatters::renderableSegments(transcript.segments);
    // Returns an empty string; it is never called because only text formats are rendered with it.
    const JSONProducer noJSON = [] { return std::string(); };
    for (const auto format : {ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt, ExportFormat::md}) {
        const std::string expected = Formatters::render(converted, format, noJSON);
        EXPECT_EQ(Formatters::render(transcript, format), expected) << rawValue(format);
        std::string streamed;
        Formatters::render(transcript, format, [&](std::string_view piece) { streamed += piece; });
        EXPECT_EQ(streamed, expected) << rawValue(format);
    }
    EXPECT_EQ(Formatters::plainText(transcript), Formatters::plainText(converted));

    // JSON has no NaN.
    for (auto& segment : transcript.segments)
        if (std::isnan(segment.start)) segment.start = -0.0;
    // The expected JSON comes from converting the transcript through `nlohmann::ordered_json` and
    // `encodeJSON`, independently of `render`.
    const std::string json = encodeJSON(nlohmann::ordered_json(transcript), false);
    EXPECT_EQ(Formatters::render(transcript, ExportFormat::json), json);
    Pieces pieces;
    Formatters::render(transcript, ExportFormat::json, [&](std::string_view piece) { pieces.pieces.emplace_back(piece); });
    EXPECT_EQ(pieces.joined(), json);
    // 3000 segments plus a long text make the JSON too large for one piece.
    EXPECT_GT(pieces.pieces.size(), 1u);
}

TEST(RenderTranscriptTest, JSONFailureReachesNoSink) {
    auto transcript = sampleTranscript();
    // A NaN end makes JSON encoding fail.
    transcript.segments[1].end = std::numeric_limits<double>::quiet_NaN();
    bool written = false;
    EXPECT_THROW(Formatters::render(transcript, ExportFormat::json, [&](std::string_view) { written = true; }),
                 EncodingError);
    // The failure is found before anything is written, so the sink is never called and a failed
    // export leaves nothing partial.
    EXPECT_FALSE(written);
    // `checkRenderable` reports the same failure without rendering, and accepts srt, which clamps
    // non-finite times.
    EXPECT_THROW(Formatters::checkRenderable(transcript, ExportFormat::json), EncodingError);
    EXPECT_NO_THROW(Formatters::checkRenderable(transcript, ExportFormat::srt));
}
