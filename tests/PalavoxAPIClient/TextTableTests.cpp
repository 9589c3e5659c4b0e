// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/TextTable.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace PalavoxAPI;

namespace {

// ---------------------------------------------------------------------------------------------
// Widths

struct WidthCase {
    std::string name;
    std::string text;
    // Expected count of Unicode scalar values, not terminal columns: a base letter plus a
    // combining mark counts 2, each wide East Asian character counts 1, and the ZWJ family is
    // three emoji plus two joiners, giving 5.
    std::size_t width;
};

class TextWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TextWidthTest, CountsUnicodeScalars) { EXPECT_EQ(textWidth(GetParam().text), GetParam().width); }

INSTANTIATE_TEST_SUITE_P(TextTable, TextWidthTest,
                         ::testing::Values(WidthCase{"Empty", "", 0}, WidthCase{"ASCII", "hello", 5},
                                           WidthCase{"Precomposed", "Zo\u00EB", 3},
                                           WidthCase{"CombiningMark", "Zoe\u0308", 4},
                                           WidthCase{"WideEastAsian", "\u4F60\u597D", 2},
                                           WidthCase{"Emoji", "\U0001F44B", 1},
                                           WidthCase{"EmojiWithSkinTone", "\U0001F44B\U0001F3FD", 2},
                                           WidthCase{"ZWJFamily", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 5},
                                           WidthCase{"BoxDrawing", "\u2500\u2502", 2}),
                         testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Tables

struct TableCase {
    std::string name;
    std::vector<std::string> headers;
    // Rows may be shorter or longer than the headers: render pads a short row with empty cells and
    // drops extra cells, and dropped cells widen no column.
    std::vector<TableRow> rows;
    std::string expected;
};

// Lets GoogleTest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const TableCase& c) { return os << c.name; }

class TextTableRenderTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TextTableRenderTest, Render) {
    // Each column is as wide as its widest header or cell, each cell gets one space on both sides,
    // and each border segment has width plus two dashes: "ID" over "a" gives a column of width 2
    // and a four-dash border.
    EXPECT_EQ(TextTable(GetParam().headers).render(GetParam().rows), GetParam().expected);
}

// 300 ASCII letters make the TEXT column 300 wide, so the header is padded with 296 spaces and
// each border segment has 302 dashes.
const std::string longCell(300, 'w');

INSTANTIATE_TEST_SUITE_P(
    TextTable, TextTableRenderTest,
    ::testing::Values(
        TableCase{"OneRow",
                  {"ID", "NAME"},
                  {{"a", "bob"}},
                  "┌────┬──────┐\n│ ID │ NAME │\n├────┼──────┤\n│ a  │ bob  │\n└────┴──────┘"},
        TableCase{"NoRows", {"ID", "NAME"}, {}, "┌────┬──────┐\n│ ID │ NAME │\n├────┼──────┤\n└────┴──────┘"},
        TableCase{"WideCellWidensColumn",
                  {"ID", "NAME"},
                  {{"abc123", "x"}, {"b", "y"}},
                  "┌────────┬──────┐\n│ ID     │ NAME │\n├────────┼──────┤\n│ abc123 │ x    │\n"
                  "│ b      │ y    │\n└────────┴──────┘"},
        TableCase{"ShortRowsGetEmptyCells",
                  {"A", "B", "C"},
                  {{"1"}, {}},
                  "┌───┬───┬───┐\n│ A │ B │ C │\n├───┼───┼───┤\n│ 1 │   │   │\n│   │   │   │\n└───┴───┴───┘"},
        TableCase{"ExtraCellsDropped", {"A"}, {{"1", "ignored and very wide"}}, "┌───┐\n│ A │\n├───┤\n│ 1 │\n└───┘"},
        TableCase{"EmptyHeaderAndCells",
                  {" ", "ID"},
                  {{"*", ""}, {"x", "m"}},
                  "┌───┬────┐\n│   │ ID │\n├───┼────┤\n│ * │    │\n│ x │ m  │\n└───┴────┘"},
        // Five letters plus one combining mark count 6.
        TableCase{"CombiningMarkCountsOne",
                  {"N"},
                  {{"Zoe\u0308ys"}, {"abc"}},
                  "┌────────┐\n│ N      │\n├────────┤\n│ Zoe\u0308ys │\n│ abc    │\n└────────┘"},
        TableCase{"NonASCII",
                  {"NAME", "CITY"},
                  {{"Zoë", "Zürich"}, {"你好", "東京"}},
                  "┌──────┬────────┐\n│ NAME │ CITY   │\n├──────┼────────┤\n│ Zoë  │ Zürich │\n"
                  "│ 你好   │ 東京     │\n└──────┴────────┘"},
        TableCase{"Emoji",
                  {"E"},
                  {{"\U0001F44B\U0001F3FD"}, {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
                  "┌───────┐\n│ E     │\n├───────┤\n│ \U0001F44B\U0001F3FD    │\n"
                  "│ \U0001F468\u200D\U0001F469\u200D\U0001F467 │\n└───────┘"},
        // Line feeds are not escaped: the box breaks, as documented.
        TableCase{"LineFeedInCell", {"T"}, {{"a\nb"}}, "┌─────┐\n│ T   │\n├─────┤\n│ a\nb │\n└─────┘"},
        TableCase{"VeryLongCell",
                  {"ID", "TEXT"},
                  {{"1", longCell}},
                  "┌────┬" +
                      [] {
                          // The dash is three bytes in UTF-8, so std::string(302, c) can't build
                          // the run; the loop appends the string 302 times.
                          std::string s;
                          for (int i = 0; i < 302; ++i) s += "─";
                          return s;
                      }() +
                      "┐\n│ ID │ TEXT" + std::string(296, ' ') + " │\n├────┼" +
                      [] {
                          std::string s;
                          for (int i = 0; i < 302; ++i) s += "─";
                          return s;
                      }() +
                      "┤\n│ 1  │ " + longCell + " │\n└────┴" +
                      [] {
                          // Same 302-dash run for the bottom border.
                          std::string s;
                          for (int i = 0; i < 302; ++i) s += "─";
                          return s;
                      }() +
                      "┘"}),
    testsupport::caseName);

TEST(TextTableTest, KeepsHeadersAndHasNoTrailingLineFeed) {
    const TextTable table({"ID", "NAME"});
    EXPECT_EQ(table.headers(), (std::vector<std::string>{"ID", "NAME"}));
    const auto text = table.render({{"a", "b"}});
    // The rendered text ends with the bottom border, with no line feed after it.
    EXPECT_NE(text.back(), '\n');
}

// ---------------------------------------------------------------------------------------------
// Tab-separated form

struct TabCase {
    std::string name;
    std::vector<TableRow> records;
    std::string expected;
};

class TabSeparatedTest : public ::testing::TestWithParam<TabCase> {};

// Cells are joined with tabs and records with line feeds, with none after the last record; nothing
// is escaped, so a tab or line feed inside a value looks the same as a separator, and an empty
// record gives an empty line.
TEST_P(TabSeparatedTest, Lines) { EXPECT_EQ(tabSeparated(GetParam().records), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    TextTable, TabSeparatedTest,
    ::testing::Values(TabCase{"NoRecords", {}, ""}, TabCase{"OneRecord", {{"a", "b", "c"}}, "a\tb\tc"},
                      TabCase{"TwoRecords",
                              {{"* m1", "Name", "cloud", "(P)"}, {"x m2", "N2", "-", "(Q)"}},
                              "* m1\tName\tcloud\t(P)\nx m2\tN2\t-\t(Q)"},
                      TabCase{"EmptyCellGivesTwoTabs", {{"id", "2024", "", "name"}}, "id\t2024\t\tname"},
                      TabCase{"ValuesUnescaped", {{"a\tb", "c\nd", "Zoë"}}, "a\tb\tc\nd\tZoë"},
                      TabCase{"EmptyRecord", {{}, {"x"}}, "\nx"}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Dates and durations

struct DateCase {
    std::string name;
    std::string zone;
    std::string text;
    std::string expected;
};

class LocalDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(LocalDateTest, Display) {
    // date::locate_zone looks up the zone by its IANA name; localDateText converts the instant
    // into that zone and formats it down to the minute.
    EXPECT_EQ(localDateText(GetParam().text, date::locate_zone(GetParam().zone)), GetParam().expected);
}

// Only the exact form YYYY-MM-DDTHH:MM:SS followed by Z or a colon offset is converted; fractional
// seconds, missing seconds, a space separator, impossible dates and trailing text all come back
// unchanged. Seconds are dropped, not rounded: 08:05:59Z in Berlin winter shows 09:05. For Tokyo,
// 22:30 at -05:30 is 04:00Z on the 2nd, and nine hours on gives 13:00.
INSTANTIATE_TEST_SUITE_P(
    TextTable, LocalDateTest,
    ::testing::Values(
        DateCase{"BerlinNextDay", "Europe/Berlin", "2024-05-01T22:30:00Z", "2024-05-02 00:30"},
        DateCase{"BerlinWinter", "Europe/Berlin", "2024-01-15T08:05:59Z", "2024-01-15 09:05"},
        DateCase{"UTC", "UTC", "2024-05-01T22:30:00Z", "2024-05-01 22:30"},
        DateCase{"NewYorkPreviousYear", "America/New_York", "2025-01-01T03:00:00Z", "2024-12-31 22:00"},
        DateCase{"PositiveOffset", "UTC", "2024-05-01T22:30:00+02:00", "2024-05-01 20:30"},
        DateCase{"NegativeOffset", "Asia/Tokyo", "2024-05-01T22:30:00-05:30", "2024-05-02 13:00"},
        DateCase{"LeapDay", "UTC", "2024-02-29T12:00:00Z", "2024-02-29 12:00"},
        DateCase{"FractionalSecondsUnchanged", "Europe/Berlin", "2024-05-01T22:30:00.123Z", "2024-05-01T22:30:00.123Z"},
        DateCase{"NoZoneUnchanged", "UTC", "2024-05-01T22:30:00", "2024-05-01T22:30:00"},
        DateCase{"NoSecondsUnchanged", "UTC", "2024-05-01T22:30Z", "2024-05-01T22:30Z"},
        DateCase{"SpaceSeparatorUnchanged", "UTC", "2024-05-01 22:30:00Z", "2024-05-01 22:30:00Z"},
        DateCase{"OffsetWithoutColonUnchanged", "UTC", "2024-05-01T22:30:00+0200", "2024-05-01T22:30:00+0200"},
        DateCase{"InvalidDayUnchanged", "UTC", "2023-02-29T12:00:00Z", "2023-02-29T12:00:00Z"},
        DateCase{"InvalidHourUnchanged", "UTC", "2024-05-01T24:00:00Z", "2024-05-01T24:00:00Z"},
        DateCase{"TrailingTextUnchanged", "UTC", "2024-05-01T22:30:00Zx", "2024-05-01T22:30:00Zx"},
        DateCase{"EmptyUnchanged", "UTC", "", ""}, DateCase{"GarbageUnchanged", "UTC", "yesterday", "yesterday"}),
    testsupport::caseName);

TEST(LocalDateTest, WithoutZoneTextIsUnchanged) {
    // A null zone leaves even well-formed text as it is.
    EXPECT_EQ(localDateText("2024-05-01T22:30:00Z", nullptr), "2024-05-01T22:30:00Z");
}

// Takes milliseconds; an absent duration gives an empty string.
TEST(DurationTextTest, MinutesAndSeconds) {
    EXPECT_EQ(durationText(std::nullopt), "");
    EXPECT_EQ(durationText(0), "0:00");
    // Partial seconds are truncated, so 500 ms shows 0:00 and 59999 ms shows 0:59.
    EXPECT_EQ(durationText(500), "0:00");
    EXPECT_EQ(durationText(59999), "0:59");
    EXPECT_EQ(durationText(60000), "1:00");
    // 3723000 ms is 3723 s, that is 62 full minutes and 3 s; minutes don't roll over into hours.
    EXPECT_EQ(durationText(3723000), "62:03");
}

// ---------------------------------------------------------------------------------------------
// The process's time zone

class CurrentTimeZoneTest : public ::testing::Test {
  protected:
    // Tests here change the process-wide TZ variable, so it is saved first; an unset TZ stays
    // nullopt so it can be unset again rather than set to empty, which the cases below read as
    // UTC.
    void SetUp() override {
        if (const char* value = std::getenv("TZ")) saved_ = value;
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library re-read TZ after the restore, so later tests see the zone they
        // started with.
        tzset();
    }
    std::optional<std::string> saved_;
};

// TZ values of every kind the C library reads, each at instants around its DST transitions.
struct ProcessZoneCase {
    std::string name;
    std::optional<std::string> tz;  // unset when absent
    // An ISO timestamp in the form localDateText accepts, or text it leaves alone.
    std::string instant;
    std::string expected;
};

// Adds parameters to the save-and-restore fixture, so each case's TZ change is undone after it
// runs.
class ProcessTimeZoneTest : public CurrentTimeZoneTest, public ::testing::WithParamInterface<ProcessZoneCase> {};

TEST_P(ProcessTimeZoneTest, ShowsDatesAsTheCLibraryDoes) {
    // No tzset follows the change, so the expected values rely on the conversion picking up the
    // new TZ on its own.
    if (GetParam().tz)
        setenv("TZ", GetParam().tz->c_str(), 1);
    else
        unsetenv("TZ");
    EXPECT_EQ(localDateText(GetParam().instant, currentTimeZone()), GetParam().expected);
}

// POSIX TZ rule: standard time CET at UTC+1 (the sign is inverted), summer time CEST, starting on
// the last Sunday of March at the default 02:00 local and ending on the last Sunday of October at
// 03:00 local.
constexpr const char* centralEuropeanRule = "CET-1CEST,M3.5.0,M10.5.0/3";

// Spring forward: 00:59Z is 01:59 CET and 01:00Z jumps to 03:00 CEST. Fall back: 00:59Z is 02:59
// CEST and 01:00Z is 02:00 CET. The empty, unknown and unparsable TZ cases all show UTC.
INSTANTIATE_TEST_SUITE_P(
    TextTable, ProcessTimeZoneTest,
    ::testing::Values(
        ProcessZoneCase{"RuleBeforeSpringForward", centralEuropeanRule, "2024-03-31T00:59:00Z", "2024-03-31 01:59"},
        ProcessZoneCase{"RuleAfterSpringForward", centralEuropeanRule, "2024-03-31T01:00:00Z", "2024-03-31 03:00"},
        ProcessZoneCase{"RuleBeforeFallBack", centralEuropeanRule, "2024-10-27T00:59:00Z", "2024-10-27 02:59"},
        ProcessZoneCase{"RuleAfterFallBack", centralEuropeanRule, "2024-10-27T01:00:00Z", "2024-10-27 02:00"},
        ProcessZoneCase{"RuleWinter", centralEuropeanRule, "2025-01-01T03:00:00+02:00", "2025-01-01 02:00"},
        ProcessZoneCase{"HalfHourOffset", "IST-5:30", "2024-05-01T22:30:00Z", "2024-05-02 04:00"},
        ProcessZoneCase{"WestOfUTCNoDST", "EST5", "2024-07-01T03:00:00Z", "2024-06-30 22:00"},
        ProcessZoneCase{"QuotedName", "<+0330>-3:30", "2024-05-01T22:30:00Z", "2024-05-02 02:00"},
        ProcessZoneCase{"NamedZoneSummer", "Europe/Berlin", "2024-05-01T22:30:00Z", "2024-05-02 00:30"},
        ProcessZoneCase{"NamedZoneWinter", "Europe/Berlin", "2024-01-15T08:05:59Z", "2024-01-15 09:05"},
        ProcessZoneCase{"NamedZoneWithColon", ":Asia/Tokyo", "2024-05-01T22:30:00Z", "2024-05-02 07:30"},
        ProcessZoneCase{"ZoneFileBeforeSpringForward", "/usr/share/zoneinfo/America/New_York", "2024-03-10T06:59:00Z",
                        "2024-03-10 01:59"},
        ProcessZoneCase{"ZoneFileAfterSpringForward", "/usr/share/zoneinfo/America/New_York", "2024-03-10T07:00:00Z",
                        "2024-03-10 03:00"},
        ProcessZoneCase{"EmptyIsUTC", "", "2024-05-01T22:30:00Z", "2024-05-01 22:30"},
        ProcessZoneCase{"UnknownNameIsUTC", "Nowhere/Special", "2024-05-01T22:30:00Z", "2024-05-01 22:30"},
        ProcessZoneCase{"UnparsableIsUTC", "garbage value", "2024-05-01T22:30:00Z", "2024-05-01 22:30"},
        ProcessZoneCase{"UnparsedTextUnchanged", centralEuropeanRule, "yesterday", "yesterday"}),
    testsupport::caseName);

TEST_F(CurrentTimeZoneTest, FollowsTZChangesBetweenDates) {
    // The zone is taken before TZ changes, yet each conversion follows the TZ set just before it,
    // so a TimeZone from currentTimeZone holds no fixed offset.
    const TimeZone zone = currentTimeZone();
    setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(localDateText("2024-05-01T22:30:00Z", zone), "2024-05-02 00:30");
    setenv("TZ", "IST-5:30", 1);
    EXPECT_EQ(localDateText("2024-05-01T22:30:00Z", zone), "2024-05-02 04:00");
}

// The expected text comes from localtime_r and strftime with the same minute format, so the test
// holds whatever zone the machine is set to.
TEST_F(CurrentTimeZoneTest, WithoutTZUsesTheSystemSetting) {
    unsetenv("TZ");
    // Without this call the C library could still hold a zone read from an earlier TZ value.
    tzset();
    const std::time_t instant = 1714602600;  // 2024-05-01T22:30:00Z
    std::tm local{};
    ASSERT_NE(localtime_r(&instant, &local), nullptr);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(localDateText("2024-05-01T22:30:00Z", currentTimeZone()), expected);
}

}  // namespace
