// SPDX-License-Identifier: Apache-2.0
#pragma once
// Box-drawing tables and the other cell formats of the list commands.

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PalavoxAPI {

using TableRow = std::vector<std::string>;

// A table with one column per header. Widths count Unicode scalars, so a
// letter with a combining mark is 2 wide and a wide East Asian character 1.
class TextTable {
  public:
    explicit TextTable(std::vector<std::string> headers) : headers_(std::move(headers)) {}

    const std::vector<std::string>& headers() const noexcept { return headers_; }

    // Top rule, header line, middle rule, one line per row, bottom rule;
    // no line feed after the last line. Short rows get empty cells, cells
    // beyond the headers are dropped; nothing is truncated or escaped.
    std::string render(const std::vector<TableRow>& rows) const;

  private:
    std::vector<std::size_t> columnWidths(const std::vector<TableRow>& rows) const;
    std::string row(const TableRow& cells, const std::vector<std::size_t>& widths) const;

    std::vector<std::string> headers_;
};

// Number of Unicode scalars in UTF-8 text.
std::size_t textWidth(std::string_view text) noexcept;

// Script form of a listing: each record's cells joined by tabs, records by
// line feeds, no header and no trailing line feed; values written as they are.
std::string tabSeparated(const std::vector<TableRow>& records);

// The zone dates are shown in, as its offset from UTC at each instant. The process's zone is
// resolved when the first date is shown, so commands that show none never read zone data; a zone
// of the time zone database is used as given; a null zone shows dates unchanged.
class TimeZone {
  public:
    using Offset = std::function<std::chrono::seconds(date::sys_seconds)>;

    // No zone: dates stay as the application wrote them.
    TimeZone() = default;
    explicit TimeZone(Offset offset) : offset_(std::move(offset)) {}
    // A zone of the time zone database; null for none. Kept inline so that only programs that
    // name such zones need the database library.
    TimeZone(const date::time_zone* zone) {
        if (zone != nullptr) offset_ = [zone](date::sys_seconds instant) { return zone->get_info(instant).offset; };
    }

    // The zone the C library uses for local time: TZ as it reads it (a zone name or file, a rule
    // such as "CET-1CEST,M3.5.0,M10.5.0/3" or "IST-5:30"; UTC when empty or not understood), else
    // the system setting. TZ is read again at each date, as localtime(3) does.
    static TimeZone process();

    explicit operator bool() const noexcept { return static_cast<bool>(offset_); }
    // Seconds east of UTC at the instant; none without a zone.
    std::optional<std::chrono::seconds> offsetAt(date::sys_seconds instant) const;

  private:
    Offset offset_;
};

// A record's ISO 8601 internet date-time ("2024-05-01T22:30:00Z", or with a
// "+02:00" style offset; no fractional seconds) shown as "yyyy-MM-dd HH:mm"
// in `zone`. Text that does not parse is returned unchanged.
std::string localDateText(std::string_view isoDateTime, const TimeZone& zone);

// A duration in milliseconds as minutes and seconds ("62:03"), minutes not
// capped; the empty text when absent.
std::string durationText(std::optional<std::int64_t> milliseconds);

// The time zone of this process: TimeZone::process().
TimeZone currentTimeZone();

}  // namespace PalavoxAPI
