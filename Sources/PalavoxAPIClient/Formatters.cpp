// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/Formatters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace PalavoxAPI {

namespace {

constexpr std::array<std::string_view, 5> rawValues = {"txt", "srt", "vtt", "json", "md"};

// Names are compared as Unicode text: "é" precomposed equals "e" + combining acute.
bool sameSpeaker(const std::string& a, const std::string& b) { return a == b || unicodeEqual(a, b); }

bool sameSpeaker(const std::string* a, const std::string* b) {
    if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
    return sameSpeaker(*a, *b);
}

// The renderers read segments of either kind through these: a transcript's own segments are
// rendered where they are, as renderableSegments would convert them, without a copy.
double startOf(const RenderableSegment& segment) { return segment.start; }
double endOf(const RenderableSegment& segment) { return segment.end; }
const std::string& textOf(const RenderableSegment& segment) { return segment.text; }
const std::string* speakerOf(const RenderableSegment& segment) {
    return segment.speaker ? &*segment.speaker : nullptr;
}

double startOf(const Segment& segment) { return segment.start / 1000.0; }
double endOf(const Segment& segment) { return segment.end / 1000.0; }
const std::string& textOf(const Segment& segment) { return segment.text; }
const std::string* speakerOf(const Segment& segment) { return segment.speaker ? &segment.speaker->name : nullptr; }

// Collects rendered text in one buffer, reused for the whole document, and hands it to the sink
// whenever it fills. A document-sized buffer would be fresh memory, faulted in page by page, so its
// cost per segment grew with the document; this one stays small and warm.
class ChunkWriter {
  public:
    explicit ChunkWriter(const TextSink& sink) : sink_(sink) { buffer_.reserve(Formatters::chunkBytes + slackBytes); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    std::string& buffer() noexcept { return buffer_; }

    // A text or a name: one as long as a whole chunk goes to the sink as it is, not through the buffer.
    void appendText(std::string_view text) {
        if (text.size() < Formatters::chunkBytes) {
            buffer_ += text;
            return;
        }
        flush();
        sink_(text);
    }

    // Between segments: the buffer is handed on once it is full.
    void segmentDone() {
        if (buffer_.size() >= Formatters::chunkBytes) flush();
    }

    void flush() {
        if (buffer_.empty()) return;
        sink_(buffer_);
        buffer_.clear();
    }

  private:
    // Room for the segment that crosses the chunk size, so the buffer is allocated once.
    static constexpr std::size_t slackBytes = 4096;

    const TextSink& sink_;
    std::string buffer_;
};

template <typename AnySegment>
void appendPlainLine(ChunkWriter& out, const AnySegment& segment) {
    if (const std::string* speaker = speakerOf(segment)) {
        out.appendText(*speaker);
        out.buffer() += ": ";
    }
    out.appendText(textOf(segment));
}

template <typename AnySegment>
std::size_t plainLineSize(const AnySegment& segment) {
    const std::string* speaker = speakerOf(segment);
    return textOf(segment).size() + (speaker != nullptr ? speaker->size() + 2 : 0);
}

// An upper bound of a rendering's size, so the string forms allocate once.
template <typename AnySegment>
std::size_t estimatedSize(const std::vector<AnySegment>& segments, ExportFormat format) {
    std::size_t perSegment = 96;  // a cue's number, times and separators
    if (format == ExportFormat::txt) perSegment = 1;
    if (format == ExportFormat::md) perSegment = 48;
    std::size_t size = 16;
    for (const auto& segment : segments) size += plainLineSize(segment) + perSegment;
    return size;
}

// Reserves the whole output of a string form at once. A large buffer is fresh memory each time, and faulting it in
// 4 KiB at a time cost more than writing it: its aligned middle is backed by huge pages where the
// system offers them, and the unaligned ends are mapped in one call each rather than page by page.
void reserveOutput(std::string& out, std::size_t bytes) {
    out.reserve(bytes);
#ifdef __linux__
    constexpr std::uintptr_t pageSize = 4096;
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    if (out.capacity() < 4 * hugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(out.data());
    const auto end = start + out.capacity();
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = end & ~(hugePage - 1);
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Whole pages only, all inside the buffer; failures (older kernels) change nothing.
    const std::uintptr_t headStart = (start + pageSize - 1) & ~(pageSize - 1);
    if (first > headStart) (void)::madvise(reinterpret_cast<void*>(headStart), first - headStart, MADV_POPULATE_WRITE);
    const std::uintptr_t tailEnd = end & ~(pageSize - 1);
    if (tailEnd > last) (void)::madvise(reinterpret_cast<void*>(last), tailEnd - last, MADV_POPULATE_WRITE);
#endif
#endif
}

// The pieces a streaming renderer hands out, joined.
template <typename Render>
std::string collected(std::size_t estimate, const Render& render) {
    std::string out;
    reserveOutput(out, estimate);
    render([&out](std::string_view piece) { out += piece; });
    return out;
}

// Calls visit(index, segment) in cue order: by start, equal starts in their given order. Sorted
// input, the usual case, is walked as it is; otherwise only indices are sorted.
template <typename AnySegment, typename Visit>
void forEachInCueOrder(const std::vector<AnySegment>& segments, Visit visit) {
    const auto before = [](const AnySegment& a, const AnySegment& b) {
        return subtitleStartsBefore(startOf(a), startOf(b));
    };
    if (std::is_sorted(segments.begin(), segments.end(), before)) {
        for (std::size_t index = 0; index < segments.size(); ++index) visit(index, segments[index]);
        return;
    }
    std::vector<std::size_t> order(segments.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(segments[a], segments[b]); });
    for (const std::size_t index : order) visit(index, segments[index]);
}

// A cue's times: an end before the start is the start.
template <typename AnySegment>
std::pair<SubtitleTime, SubtitleTime> cueTimes(const AnySegment& segment) {
    const double startSeconds = startOf(segment);
    const double endSeconds = endOf(segment);
    const SubtitleTime start = SubtitleTime::fromSeconds(startSeconds);
    return {start, endSeconds < startSeconds ? start : SubtitleTime::fromSeconds(endSeconds)};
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

template <typename AnySegment>
void plainTextTo(const std::vector<AnySegment>& segments, const TextSink& sink) {
    ChunkWriter out(sink);
    for (const auto& segment : segments) {
        if (&segment != &segments.front()) out.buffer() += '\n';
        appendPlainLine(out, segment);
        out.segmentDone();
    }
    out.flush();
}

template <typename AnySegment>
void markdownTo(const std::vector<AnySegment>& segments, const TextSink& sink) {
    ChunkWriter out(sink);
    // One paragraph per run of consecutive segments by the same speaker, written as it goes.
    const AnySegment* runStart = nullptr;
    for (const auto& segment : segments) {
        if (runStart != nullptr && sameSpeaker(speakerOf(*runStart), speakerOf(segment))) {
            out.buffer() += ' ';
            out.appendText(textOf(segment));
            out.segmentDone();
            continue;
        }
        if (runStart != nullptr) out.buffer() += "\n\n";
        runStart = &segment;
        if (const std::string* speaker = speakerOf(segment)) {
            out.buffer() += "**";
            out.appendText(*speaker);
            out.buffer() += "** [";
        } else {
            out.buffer() += '[';
        }
        appendTimestamp(out.buffer(), startOf(segment));
        out.buffer() += "]\n";
        out.appendText(textOf(segment));
        out.segmentDone();
    }
    out.flush();
}

// SubRip and WebVTT, as SubtitleDocument writes them, straight from the segments.
template <typename AnySegment>
void subRipTo(const std::vector<AnySegment>& segments, const TextSink& sink) {
    ChunkWriter out(sink);
    bool first = true;
    forEachInCueOrder(segments, [&](std::size_t index, const AnySegment& segment) {
        if (!first) out.buffer() += '\n';
        first = false;
        const auto [start, end] = cueTimes(segment);
        appendSrtCueHead(out.buffer(), index + 1, start, end);
        appendPlainLine(out, segment);
        out.buffer() += '\n';
        out.segmentDone();
    });
    out.flush();
}

template <typename AnySegment>
void webVTTTo(const std::vector<AnySegment>& segments, const TextSink& sink) {
    ChunkWriter out(sink);
    out.buffer() += "WEBVTT\n\n";
    forEachInCueOrder(segments, [&](std::size_t, const AnySegment& segment) {
        const auto [start, end] = cueTimes(segment);
        appendVttCueHead(out.buffer(), start, end);
        appendPlainLine(out, segment);
        out.buffer() += "\n\n";
        out.segmentDone();
    });
    out.flush();
}

// The text formats; json is the caller's.
template <typename AnySegment>
void renderTextTo(const std::vector<AnySegment>& segments, ExportFormat format, const TextSink& sink) {
    switch (format) {
        case ExportFormat::txt: return plainTextTo(segments, sink);
        case ExportFormat::srt: return subRipTo(segments, sink);
        case ExportFormat::vtt: return webVTTTo(segments, sink);
        case ExportFormat::md: return markdownTo(segments, sink);
        case ExportFormat::json: return;
    }
}

// The whole record as JSON, through the chunk buffer.
void transcriptJSONTo(const TranscriptionDetail& transcript, const TextSink& sink) {
    ChunkWriter out(sink);
    writeJSON(transcript, out.buffer(), Formatters::chunkBytes, [&out](std::string&) { out.flush(); });
    out.flush();
}

// Bytes of the JSON text, near enough to reserve it at once.
std::size_t estimatedJSONSize(const TranscriptionDetail& transcript) {
    std::size_t size = 512;
    for (const auto& speaker : transcript.speakers) size += speaker.id.size() + speaker.name.size() + 32;
    for (const auto& segment : transcript.segments) {
        size += segment.id.size() + segment.text.size() + 96;
        if (segment.speaker) size += segment.speaker->id.size() + segment.speaker->name.size() + 32;
        if (segment.label) size += segment.label->size() + 16;
        if (segment.comment) size += segment.comment->size() + 16;
    }
    return size;
}

}  // namespace

std::string_view rawValue(ExportFormat format) noexcept { return rawValues[static_cast<std::size_t>(format)]; }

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
    return collected(estimatedSize(segments, ExportFormat::txt),
                     [&](const TextSink& sink) { plainTextTo(segments, sink); });
}

std::string Formatters::plainText(const TranscriptionDetail& transcript) {
    return collected(estimatedSize(transcript.segments, ExportFormat::txt),
                     [&](const TextSink& sink) { plainTextTo(transcript.segments, sink); });
}

void Formatters::plainText(const std::vector<RenderableSegment>& segments, const TextSink& sink) {
    plainTextTo(segments, sink);
}

std::string Formatters::markdown(const std::vector<RenderableSegment>& segments) {
    return collected(estimatedSize(segments, ExportFormat::md),
                     [&](const TextSink& sink) { markdownTo(segments, sink); });
}

void Formatters::markdown(const std::vector<RenderableSegment>& segments, const TextSink& sink) {
    markdownTo(segments, sink);
}

void Formatters::checkRenderable(const TranscriptionDetail& transcript, ExportFormat format) {
    if (format == ExportFormat::json) checkEncodable(transcript);
}

std::string Formatters::render(const TranscriptionDetail& transcript, ExportFormat format) {
    if (format == ExportFormat::json) {
        checkEncodable(transcript);
        return collected(estimatedJSONSize(transcript),
                         [&](const TextSink& sink) { transcriptJSONTo(transcript, sink); });
    }
    return collected(estimatedSize(transcript.segments, format),
                     [&](const TextSink& sink) { renderTextTo(transcript.segments, format, sink); });
}

void Formatters::render(const TranscriptionDetail& transcript, ExportFormat format, const TextSink& sink) {
    if (format == ExportFormat::json) return transcriptJSONTo(transcript, sink);
    renderTextTo(transcript.segments, format, sink);
}

std::string Formatters::render(const std::vector<RenderableSegment>& segments, ExportFormat format,
                               const JSONProducer& json) {
    if (format == ExportFormat::json) return json();
    return collected(estimatedSize(segments, format),
                     [&](const TextSink& sink) { render(segments, format, json, sink); });
}

void Formatters::render(const std::vector<RenderableSegment>& segments, ExportFormat format, const JSONProducer& json,
                        const TextSink& sink) {
    if (format != ExportFormat::json) return renderTextTo(segments, format, sink);
    const std::string text = json();
    if (!text.empty()) sink(text);
}

}  // namespace PalavoxAPI
