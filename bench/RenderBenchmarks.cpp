// Rendering cost of the text formats from 1,000 to 1,000,000 segments; each should grow
// linearly with the segment count (the fit is reported as BigO).

#include "PalavoxAPIClient/Formatters.h"

#include <benchmark/benchmark.h>

#include <string>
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
        segments.push_back({start, start + 1.25, "Segment number " + std::to_string(i) + " says something.",
                            std::move(speaker)});
    }
    return segments;
}

void renderFormat(benchmark::State& state, ExportFormat format) {
    const auto segments = makeSegments(state.range(0));
    const PalavoxAPI::JSONProducer json = [] { return std::string("{}"); };
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = Formatters::render(segments, format, json);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_RenderTxt(benchmark::State& state) { renderFormat(state, ExportFormat::txt); }
void BM_RenderSrt(benchmark::State& state) { renderFormat(state, ExportFormat::srt); }
void BM_RenderVtt(benchmark::State& state) { renderFormat(state, ExportFormat::vtt); }
void BM_RenderMd(benchmark::State& state) { renderFormat(state, ExportFormat::md); }

#define RENDER_BENCHMARK(name)                                                                          \
    BENCHMARK(name)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)      \
        ->Complexity(benchmark::oN)

RENDER_BENCHMARK(BM_RenderTxt);
RENDER_BENCHMARK(BM_RenderSrt);
RENDER_BENCHMARK(BM_RenderVtt);
RENDER_BENCHMARK(BM_RenderMd);

}  // namespace

BENCHMARK_MAIN();
