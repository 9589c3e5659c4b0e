// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/SubtitleWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace PalavoxAPI {

namespace {

constexpr double twoTo64 = 18446744073709551616.0;

bool startsBefore(const SubtitleCue& a, const SubtitleCue& b) {
    return subtitleStartsBefore(a.start.secondsValue, b.start.secondsValue);
}

// Decimal with leading zeros up to `width` digits; wider values keep every digit.
void appendPadded(std::string& out, std::uint64_t value, std::size_t width) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto digits = static_cast<std::size_t>(result.ptr - buffer);
    if (digits < width) out.append(width - digits, '0');
    out.append(buffer, digits);
}

void appendTime(std::string& out, const SubtitleTime& time, char millisecondSeparator) {
    appendPadded(out, time.hours, 2);
    out += ':';
    appendPadded(out, time.minutes, 2);
    out += ':';
    appendPadded(out, time.seconds, 2);
    out += millisecondSeparator;
    appendPadded(out, time.milliseconds, 3);
}

// Upper bound of the bytes a cue needs, so a document is built with one allocation.
std::size_t estimatedSize(const std::vector<SubtitleCue>& cues) {
    std::size_t size = 16;
    for (const auto& cue : cues) size += cue.text.size() + 96;
    return size;
}

}  // namespace

bool subtitleStartsBefore(double a, double b) noexcept {
    // NaN sorts first so the ordering stays a strict weak order for any input.
    if (std::isnan(b)) return false;
    if (std::isnan(a)) return true;
    return a < b;
}

void appendSrtCueHead(std::string& out, std::size_t number, const SubtitleTime& start, const SubtitleTime& end) {
    appendPadded(out, number, 1);
    out += '\n';
    appendTime(out, start, ',');
    out += " --> ";
    appendTime(out, end, ',');
    out += '\n';
}

void appendVttCueHead(std::string& out, const SubtitleTime& start, const SubtitleTime& end) {
    out += '\n';
    appendTime(out, start, '.');
    out += " --> ";
    appendTime(out, end, '.');
    out += '\n';
}

SubtitleTime SubtitleTime::fromSeconds(double value) {
    double s = value;
    if (!(s > 0)) s = 0;                                 // negative, -0 and NaN
    if (s >= twoTo64) s = std::nextafter(twoTo64, 0.0);  // +inf and out of range
    const auto whole = static_cast<std::uint64_t>(s);
    // Exact: the fractional part of a double is representable.
    const double fraction = s - static_cast<double>(whole);
    const double thousandths = fraction * 1000.0;

    // thousandths may land just below a whole number (4.1 s gives 99.99...);
    // take the nearest whole millisecond when it reproduces the input exactly.
    std::uint64_t millis = static_cast<std::uint64_t>(thousandths);
    const auto nearest = static_cast<std::uint64_t>(std::llround(thousandths));
    if (nearest < 1000 && nearest != millis) {
        const double rebuilt = (static_cast<double>(whole) * 1000.0 + static_cast<double>(nearest)) / 1000.0;
        if (rebuilt == s) millis = nearest;
    }
    if (millis > 999) millis = 999;

    SubtitleTime time;
    time.hours = whole / 3600;
    time.minutes = (whole / 60) % 60;
    time.seconds = whole % 60;
    time.milliseconds = millis;
    time.secondsValue = value;
    return time;
}

SubtitleDocument::SubtitleDocument(std::vector<SubtitleCue> cues) : cues_(std::move(cues)) {
    if (!std::is_sorted(cues_.begin(), cues_.end(), startsBefore))
        std::stable_sort(cues_.begin(), cues_.end(), startsBefore);
}

std::string SubtitleDocument::srt() const {
    std::string out;
    out.reserve(estimatedSize(cues_));
    for (const auto& cue : cues_) {
        if (!out.empty()) out += '\n';
        appendSrtCueHead(out, cue.number, cue.start, cue.end);
        out += cue.text;
        out += '\n';
    }
    return out;
}

std::string SubtitleDocument::vtt() const {
    std::string out;
    out.reserve(estimatedSize(cues_));
    out += "WEBVTT\n\n";
    for (const auto& cue : cues_) {
        appendVttCueHead(out, cue.start, cue.end);
        out += cue.text;
        out += "\n\n";
    }
    return out;
}

}  // namespace PalavoxAPI
