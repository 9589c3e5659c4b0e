// SPDX-License-Identifier: Apache-2.0
// Rendering cost of the text formats from 1,000 to 1,000,000 segments; each should grow
// linearly with the segment count (the fit is reported as BigO). BM_Render<Format> streams the
// text into a sink that takes each piece, as export to a file or standard output does;
// BM_Render<Format>String builds the whole text, as the MCP tools do.

#include "PalavoxAPIClient/Formatters.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using PalavoxAPI::ExportFormat;
using PalavoxAPI::Formatters;
using PalavoxAPI::RenderableSegment;

// Alternating speakers with an unnamed stretch now and then, like a real conversation.
std::vector<RenderableSegment> makeSegments(std::int64_t count) {
    static const std::vector<std::string> speakers = {"Anna", "Ben", "Zoë"};
    std::vector<RenderableSegment> segments;
    segments.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const double start = static_cast<double>(i * 1500) / 1000.0;
        std::optional<std::string> speaker;
        if (i % 7 != 0) speaker = speakers[static_cast<std::size_t>(i / 3) % speakers.size()];
        segments.push_back(
            {start, start + 1.25, "Segment number " + std::to_string(i) + " says something.", std::move(speaker)});
    }
    return segments;
}

const PalavoxAPI::JSONProducer json = [] { return std::string("{}"); };

void renderFormat(benchmark::State& state, ExportFormat format) {
    const auto segments = makeSegments(state.range(0));
    std::size_t bytes = 0;
    // Takes the piece's bytes, as a write() would; the optimizer cannot drop what it reads.
    const PalavoxAPI::TextSink sink = [&bytes](std::string_view piece) {
        benchmark::DoNotOptimize(piece.data());
        benchmark::ClobberMemory();
        bytes += piece.size();
    };
    for (auto _ : state) {
        bytes = 0;
        Formatters::render(segments, format, json, sink);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void renderFormatToString(benchmark::State& state, ExportFormat format) {
    const auto segments = makeSegments(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = Formatters::render(segments, format, json);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_RenderTxt(benchmark::State& state) { renderFormat(state, ExportFormat::txt); }
void BM_RenderSrt(benchmark::State& state) { renderFormat(state, ExportFormat::srt); }
void BM_RenderVtt(benchmark::State& state) { renderFormat(state, ExportFormat::vtt); }
void BM_RenderMd(benchmark::State& state) { renderFormat(state, ExportFormat::md); }
void BM_RenderTxtString(benchmark::State& state) { renderFormatToString(state, ExportFormat::txt); }
void BM_RenderSrtString(benchmark::State& state) { renderFormatToString(state, ExportFormat::srt); }
void BM_RenderVttString(benchmark::State& state) { renderFormatToString(state, ExportFormat::vtt); }
void BM_RenderMdString(benchmark::State& state) { renderFormatToString(state, ExportFormat::md); }

#define RENDER_BENCHMARK(name) \
    BENCHMARK(name)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

RENDER_BENCHMARK(BM_RenderTxt);
RENDER_BENCHMARK(BM_RenderSrt);
RENDER_BENCHMARK(BM_RenderVtt);
RENDER_BENCHMARK(BM_RenderMd);
RENDER_BENCHMARK(BM_RenderTxtString);
RENDER_BENCHMARK(BM_RenderSrtString);
RENDER_BENCHMARK(BM_RenderVttString);
RENDER_BENCHMARK(BM_RenderMdString);

}  // namespace

BENCHMARK_MAIN();
