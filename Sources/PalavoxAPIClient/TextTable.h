#pragma once
// Box-drawing tables and the other cell formats of the list commands.

#include <date/tz.h>

#include <cstddef>
#include <cstdint>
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

// A record's ISO 8601 internet date-time ("2024-05-01T22:30:00Z", or with a
// "+02:00" style offset; no fractional seconds) shown as "yyyy-MM-dd HH:mm"
// in `zone`. Text that does not parse is returned unchanged.
std::string localDateText(std::string_view isoDateTime, const date::time_zone* zone);

// A duration in milliseconds as minutes and seconds ("62:03"), minutes not
// capped; the empty text when absent.
std::string durationText(std::optional<std::int64_t> milliseconds);

// The time zone of this process, as the C library sees it: the zone named by
// TZ when set (UTC when empty or unknown), else the system setting. Null only
// when the system has no time zone database; localDateText then keeps dates.
const date::time_zone* currentTimeZone();

}  // namespace PalavoxAPI
