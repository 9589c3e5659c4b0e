// SPDX-License-Identifier: Apache-2.0
#pragma once
// Transcript renderers for the five output formats: plain text, SubRip,
// WebVTT, JSON and Markdown. Pure functions: no I/O, clock or locale. Each renderer hands its text
// to a sink in bounded pieces, so a transcript of any size is written through one small buffer;
// the string forms collect those pieces.

#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SubtitleWriter.h"
#include "PalavoxAPIClient/TextSink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PalavoxAPI {

enum class ExportFormat { txt, srt, vtt, json, md };

// Every format, in listing order.
inline constexpr std::array<ExportFormat, 5> allExportFormats = {
    ExportFormat::txt, ExportFormat::srt, ExportFormat::vtt, ExportFormat::json, ExportFormat::md};

// "txt", "srt", "vtt", "json" or "md".
std::string_view rawValue(ExportFormat format) noexcept;
// The format whose raw value is exactly `text` (case-sensitive, nothing trimmed).
std::optional<ExportFormat> exportFormat(std::string_view text) noexcept;

// One stretch of transcript as the renderers take it: times in seconds.
struct RenderableSegment {
    double start = 0;
    double end = 0;
    std::string text;                    // used unchanged, line feeds included
    std::optional<std::string> speaker;  // absent when nobody is named; an empty name is present
};

// Produces the JSON text of a json rendering on demand; may throw.
using JSONProducer = std::function<std::string()>;

class Formatters {
  public:
    Formatters() = delete;

    // The sink forms hand out pieces that are never empty and end between the parts of a document
    // (a time line, a name, a text), never inside a text. The buffer goes to the sink once it holds
    // this many bytes; a text or name this long or longer goes on its own, without a copy.
    static constexpr std::size_t chunkBytes = 64 * 1024;

    // Milliseconds to seconds; order, count, texts and speaker names kept.
    static std::vector<RenderableSegment> renderableSegments(const std::vector<JobSegment>& segments);
    static std::vector<RenderableSegment> renderableSegments(const std::vector<Segment>& segments);

    // One line per segment ("speaker: text" or the text), joined by line feeds.
    static std::string plainText(const std::vector<RenderableSegment>& segments);
    static std::string plainText(const TranscriptionDetail& transcript);
    static void plainText(const std::vector<RenderableSegment>& segments, const TextSink& sink);

    // One block per run of consecutive segments by the same speaker.
    static std::string markdown(const std::vector<RenderableSegment>& segments);
    static void markdown(const std::vector<RenderableSegment>& segments, const TextSink& sink);

    // A transcript is rendered from its own segments, the json form written from the record as
    // encodeJSON writes it, without a JSON value. Throws only for json, when the transcript cannot
    // be encoded, and then before anything reaches the sink; checkRenderable throws the same alone.
    static std::string render(const TranscriptionDetail& transcript, ExportFormat format);
    static void render(const TranscriptionDetail& transcript, ExportFormat format, const TextSink& sink);
    static void checkRenderable(const TranscriptionDetail& transcript, ExportFormat format);
    // json returns the producer's text (or its exception); it runs for json only.
    static std::string render(const std::vector<RenderableSegment>& segments, ExportFormat format,
                              const JSONProducer& json);
    static void render(const std::vector<RenderableSegment>& segments, ExportFormat format, const JSONProducer& json,
                       const TextSink& sink);
};

}  // namespace PalavoxAPI
