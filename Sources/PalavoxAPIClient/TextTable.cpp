// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/TextTable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace PalavoxAPI {

namespace {

// Box-drawing glyphs are three UTF-8 bytes each, and textWidth counts each as one column.
constexpr std::string_view horizontal = "\u2500";
constexpr std::string_view vertical = "\u2502";

struct RuleGlyphs {
    std::string_view left, junction, right;
};
constexpr RuleGlyphs topRule{"\u250C", "\u252C", "\u2510"};
constexpr RuleGlyphs middleRule{"\u251C", "\u253C", "\u2524"};
constexpr RuleGlyphs bottomRule{"\u2514", "\u2534", "\u2518"};

// Each column gets its width plus two horizontals, matching the space row() puts on each side of a
// cell, so width 3 draws five.
void appendRule(std::string& out, const RuleGlyphs& glyphs, const std::vector<std::size_t>& widths) {
    out += glyphs.left;
    for (std::size_t column = 0; column < widths.size(); ++column) {
        if (column > 0) out += glyphs.junction;
        for (std::size_t i = 0; i < widths[column] + 2; ++i) out += horizontal;
    }
    out += glyphs.right;
}

// Rows shorter than the headers read as empty cells; cells past the last header are never asked
// for, since the widths come from the headers.
const std::string& cellAt(const TableRow& cells, std::size_t column) {
    static const std::string empty;
    return column < cells.size() ? cells[column] : empty;
}

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ss" then "Z" or "+HH:mm"/"-HH:mm"; nothing else.
std::optional<date::sys_seconds> parseInternetDateTime(std::string_view text) {
    int year, month, day, hour, minute, second;
    // Each separator sits at a fixed offset, so a fractional second or a field without zero
    // padding fails; the zone starts at offset 19.
    if (!(readDigits(text, 0, 4, year) && text.size() > 4 && text[4] == '-' && readDigits(text, 5, 2, month) &&
          text.size() > 7 && text[7] == '-' && readDigits(text, 8, 2, day) && text.size() > 10 && text[10] == 'T' &&
          readDigits(text, 11, 2, hour) && text.size() > 13 && text[13] == ':' && readDigits(text, 14, 2, minute) &&
          text.size() > 16 && text[16] == ':' && readDigits(text, 17, 2, second)))
        return std::nullopt;

    int offsetMinutes = 0;
    // The seconds were read, so the text has at least 19 bytes here; an empty zone then fails the
    // size check below.
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else {
        int offsetHours, offsetMins;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
            !readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMins) || offsetHours > 23 ||
            offsetMins > 59)
            return std::nullopt;
        // The offset is in minutes east of UTC: "+02:00" gives 120 and "-05:30" gives -330.
        offsetMinutes = (offsetHours * 60 + offsetMins) * (zone[0] == '-' ? -1 : 1);
    }

    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // ok() rejects month 0 or 13 and days past the end of the month; a leap second of 60 is
    // rejected as well.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Subtracting the offset turns local time into UTC, so 10:15 at +02:00 becomes 08:15; a
    // negative minute count borrows from the hours and the day through chrono.
    return date::sys_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute - offsetMinutes} +
           std::chrono::seconds{second};
}

}  // namespace

// It counts scalars and takes each as one terminal column, so "é" is two bytes but width 1.
std::size_t textWidth(std::string_view text) noexcept {
    // Every scalar has exactly one byte that is not a UTF-8 continuation byte.
    std::size_t count = 0;
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

// The number of columns is the number of headers; each column is as wide as its widest header or
// cell.
std::vector<std::size_t> TextTable::columnWidths(const std::vector<TableRow>& rows) const {
    std::vector<std::size_t> widths;
    widths.reserve(headers_.size());
    for (const auto& header : headers_) widths.push_back(textWidth(header));
    for (const auto& cells : rows)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], textWidth(cellAt(cells, column)));
    return widths;
}

std::string TextTable::row(const TableRow& cells, const std::vector<std::size_t>& widths) const {
    std::string line(vertical);
    for (std::size_t column = 0; column < widths.size(); ++column) {
        const std::string& cell = cellAt(cells, column);
        line += ' ';
        line += cell;
        const std::size_t width = textWidth(cell);
        if (width < widths[column]) line.append(widths[column] - width, ' ');
        line += ' ';
        line += vertical;
    }
    return line;
}

// The output is the top rule, the header row, the middle rule, one line per row and the bottom
// rule, joined by line feeds with none at the end; with no rows the middle rule is followed
// directly by the bottom one.
std::string TextTable::render(const std::vector<TableRow>& rows) const {
    const auto widths = columnWidths(rows);
    std::string out;
    appendRule(out, topRule, widths);
    out += '\n';
    out += row(headers_, widths);
    out += '\n';
    appendRule(out, middleRule, widths);
    for (const auto& cells : rows) {
        out += '\n';
        out += row(cells, widths);
    }
    out += '\n';
    appendRule(out, bottomRule, widths);
    return out;
}

// Cells are joined by tabs and records by line feeds, with no trailing line feed; cells are copied
// as they are, and no records give an empty text.
std::string tabSeparated(const std::vector<TableRow>& records) {
    std::string out;
    for (std::size_t line = 0; line < records.size(); ++line) {
        if (line > 0) out += '\n';
        const auto& cells = records[line];
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (column > 0) out += '\t';
            out += cells[column];
        }
    }
    return out;
}

std::optional<std::chrono::seconds> TimeZone::offsetAt(date::sys_seconds instant) const {
    if (!offset_) return std::nullopt;
    return offset_(instant);
}

TimeZone TimeZone::process() {
    return TimeZone([](date::sys_seconds instant) {
        const std::time_t seconds = instant.time_since_epoch().count();
        // localtime_r need not look at TZ again; tzset makes it, as localtime does.
        ::tzset();
        std::tm local{};
        // A failed conversion is taken as offset zero, so the time shows as UTC; tm_gmtoff already
        // includes any daylight saving in force at that instant.
        if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds{0};
        return std::chrono::seconds{local.tm_gmtoff};
    });
}

std::string localDateText(std::string_view isoDateTime, const TimeZone& zone) {
    const auto instant = parseInternetDateTime(isoDateTime);
    // Anything that cannot be converted, including an offset function that throws a
    // std::exception, shows the input text unchanged.
    if (!instant || !zone) return std::string(isoDateTime);
    std::optional<std::chrono::seconds> offset;
    try {
        offset = zone.offsetAt(*instant);
    } catch (const std::exception&) {}
    if (!offset) return std::string(isoDateTime);
    const auto local = *instant + *offset;
    // Flooring, not truncating, keeps instants before the epoch on the right day, so the remainder
    // passed to hh_mm_ss stays within one day.
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    std::array<char, 48> buffer{};
    // Seconds are dropped, so the result reads yyyy-MM-dd HH:mm.
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    return buffer.data();
}

std::string durationText(std::optional<std::int64_t> milliseconds) {
    if (!milliseconds) return {};
    // Minutes are not carried into hours, so 3,723,000 ms gives "62:03"; a missing value gives
    // empty text.
    const long long minutes = *milliseconds / 60000;
    const long long seconds = (*milliseconds / 1000) % 60;
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%lld:%02lld", minutes, seconds);
    return buffer.data();
}

// Each offset is looked up anew, so the zone follows changes to TZ during the run.
TimeZone currentTimeZone() { return TimeZone::process(); }

}  // namespace PalavoxAPI
