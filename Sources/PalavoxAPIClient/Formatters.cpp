#include "PalavoxAPIClient/Formatters.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace PalavoxAPI {

namespace {

constexpr std::array<std::string_view, 5> rawValues = {"txt", "srt", "vtt", "json", "md"};

// Names are compared as Unicode text: "é" precomposed equals "e" + combining acute.
bool sameSpeaker(const std::string& a, const std::string& b) {
    return a == b || unicodeEqual(a, b);
}

bool sameSpeaker(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return sameSpeaker(*a, *b);
}

void appendPlainLine(std::string& out, const RenderableSegment& segment) {
    if (segment.speaker) {
        out += *segment.speaker;
        out += ": ";
    }
    out += segment.text;
}

std::string plainLine(const RenderableSegment& segment) {
    std::string line;
    line.reserve(segment.text.size() + (segment.speaker ? segment.speaker->size() + 2 : 0));
    appendPlainLine(line, segment);
    return line;
}

// printf "%0<width>d" for a signed value: zeros go between the sign and the digits.
void appendSigned(std::string& out, std::int64_t value, std::size_t width) {
    char buffer[24];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const char* digits = buffer;
    const auto length = static_cast<std::size_t>(end - buffer);
    if (value < 0) {
        out += '-';
        ++digits;
    }
    if (length < width) out.append(width - length, '0');
    out.append(digits, end);
}

// Whole seconds of a run start; starts without such a value are clamped.
std::int64_t wholeSeconds(double start) {
    if (std::isnan(start)) return 0;
    const double floored = std::floor(start);
    // 2^63 is exact as a double; everything from there on is out of range.
    constexpr double limit = 9223372036854775808.0;
    if (floored >= limit) return std::numeric_limits<std::int64_t>::max();
    if (floored < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(floored);
}

void appendTimestamp(std::string& out, double start) {
    const std::int64_t t = wholeSeconds(start);
    if (t < 3600) {
        appendSigned(out, (t % 3600) / 60, 1);
        out += ':';
        appendSigned(out, t % 60, 2);
    } else {
        appendSigned(out, t / 3600, 1);
        out += ':';
        appendSigned(out, (t % 3600) / 60, 2);
        out += ':';
        appendSigned(out, t % 60, 2);
    }
}

}  // namespace

std::string_view rawValue(ExportFormat format) noexcept {
    return rawValues[static_cast<std::size_t>(format)];
}

std::optional<ExportFormat> exportFormat(std::string_view text) noexcept {
    for (const ExportFormat format : allExportFormats)
        if (rawValue(format) == text) return format;
    return std::nullopt;
}

std::vector<RenderableSegment> Formatters::renderableSegments(const std::vector<JobSegment>& segments) {
    std::vector<RenderableSegment> result;
    result.reserve(segments.size());
    for (const auto& segment : segments)
        result.push_back({static_cast<double>(segment.start) / 1000.0, static_cast<double>(segment.end) / 1000.0,
                          segment.text, segment.speaker});
    return result;
}

std::vector<RenderableSegment> Formatters::renderableSegments(const std::vector<Segment>& segments) {
    std::vector<RenderableSegment> result;
    result.reserve(segments.size());
    for (const auto& segment : segments) {
        std::optional<std::string> speaker;
        if (segment.speaker) speaker = segment.speaker->name;
        result.push_back({segment.start / 1000.0, segment.end / 1000.0, segment.text, std::move(speaker)});
    }
    return result;
}

std::string Formatters::plainText(const std::vector<RenderableSegment>& segments) {
    std::size_t size = 0;
    for (const auto& segment : segments)
        size += segment.text.size() + (segment.speaker ? segment.speaker->size() + 2 : 0) + 1;
    std::string out;
    out.reserve(size);
    for (const auto& segment : segments) {
        if (&segment != &segments.front()) out += '\n';
        appendPlainLine(out, segment);
    }
    return out;
}

std::string Formatters::plainText(const TranscriptionDetail& transcript) {
    return plainText(renderableSegments(transcript.segments));
}

std::vector<Formatters::SpeakerRun> Formatters::paragraphs(const std::vector<RenderableSegment>& segments) {
    std::vector<SpeakerRun> runs;
    for (const auto& segment : segments) {
        if (!runs.empty() && sameSpeaker(runs.back().speaker, segment.speaker)) {
            // Appending in place keeps long runs linear.
            auto& text = runs.back().text;
            text += ' ';
            text += segment.text;
        } else {
            runs.push_back(SpeakerRun{segment.speaker, segment.start, segment.text});
        }
    }
    return runs;
}

std::string Formatters::markdown(const std::vector<RenderableSegment>& segments) {
    const auto runs = paragraphs(segments);
    std::size_t size = 0;
    for (const auto& run : runs) size += run.text.size() + (run.speaker ? run.speaker->size() : 0) + 48;
    std::string out;
    out.reserve(size);
    for (const auto& run : runs) {
        if (!out.empty()) out += "\n\n";
        if (run.speaker) {
            out += "**";
            out += *run.speaker;
            out += "** [";
        } else {
            out += '[';
        }
        appendTimestamp(out, run.start);
        out += "]\n";
        out += run.text;
    }
    return out;
}

SubtitleDocument Formatters::subtitles(const std::vector<RenderableSegment>& segments) {
    std::vector<SubtitleCue> cues;
    cues.reserve(segments.size());
    std::size_t number = 0;
    for (const auto& segment : segments) {
        SubtitleCue cue;
        cue.number = ++number;
        cue.start = SubtitleTime::fromSeconds(segment.start);
        cue.end = segment.end < segment.start ? cue.start : SubtitleTime::fromSeconds(segment.end);
        cue.text = plainLine(segment);
        cues.push_back(std::move(cue));
    }
    return SubtitleDocument(std::move(cues));
}

std::string Formatters::encodeJSON(const TranscriptionDetail& transcript) {
    const nlohmann::ordered_json value = transcript;
    return PalavoxAPI::encodeJSON(value, false);
}

std::string Formatters::render(const TranscriptionDetail& transcript, ExportFormat format) {
    if (format == ExportFormat::json) return encodeJSON(transcript);
    return render(renderableSegments(transcript.segments), format, [] { return std::string(); });
}

std::string Formatters::render(const std::vector<RenderableSegment>& segments, ExportFormat format,
                               const JSONProducer& json) {
    switch (format) {
        case ExportFormat::txt: return plainText(segments);
        case ExportFormat::srt: return subtitles(segments).srt();
        case ExportFormat::vtt: return subtitles(segments).vtt();
        case ExportFormat::md: return markdown(segments);
        case ExportFormat::json: return json();
    }
    return {};
}

}  // namespace PalavoxAPI
