// SPDX-License-Identifier: Apache-2.0
// The cost of turning a large transcript reply into its record and back into text, against a
// plain copy of the same bytes in the same run:
//   BM_CopyReply            the reply's bytes copied into a fresh buffer (the reference);
//   BM_DecodeReply          the reply, handed over as a reply body is, read into its record;
//   BM_DecodeReplyTree      the same through a whole JSON value (parseJSON, then decodeJSON);
//   BM_WriteJSON / BM_WriteText   the record written as the json and txt exports write it.
// The reply is built once: about 64 MB by default, PALAVOX_BENCH_REPLY_BYTES to change it.

#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/Formatters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace PalavoxAPI;

// Shaped as the application sends a transcript: compact, keys in byte order, most segments with
// a speaker, texts of 40 to 160 bytes with now and then a "/", a quote or a non-ASCII letter.
std::string makeReply(std::size_t bytes) {
    static const char* const words[] = {"the", "release", "build", "went",    "out",    "on",  "Friday",
                                        "and", "crash",   "reports", "are",   "down",   "by",  "half",
                                        "Grüße", "and/or", "\\\"ok\\\"", "we", "should", "ship", "it"};
    const std::size_t count = std::max<std::size_t>(1, bytes / 233);
    std::string out = "{\"category\":\"meeting\",\"date\":\"2024-05-01T22:30:00Z\","
                      "\"id\":\"5E600000-0000-4000-8000-000100000000\",\"isTranscribed\":true,\"language\":\"en\","
                      "\"modified\":\"2024-05-02T08:00:00Z\",\"name\":\"Long call\",\"segmentCount\":" +
                      std::to_string(count) + ",\"segments\":[";
    out.reserve(bytes + bytes / 8);
    std::uint32_t seed = 12345;
    char buffer[160];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        std::snprintf(buffer, sizeof buffer, "{\"end\":%zu.0,\"id\":\"5E600000-0000-4000-8000-%012zx\",",
                      i * 1500 + 1250, i);
        out += buffer;
        if (i % 7 != 0) {
            std::snprintf(buffer, sizeof buffer, "\"speaker\":{\"id\":\"SPK-%zu\",\"name\":\"Speaker %zu\"},", i % 3 + 1,
                          i % 3 + 1);
            out += buffer;
        }
        std::snprintf(buffer, sizeof buffer, "\"start\":%zu.0,\"text\":\"", i * 1500);
        out += buffer;
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = 40 + (seed >> 16) % 120;
        const std::size_t textStart = out.size();
        while (out.size() - textStart < length) {
            seed = seed * 1103515245u + 12345u;
            if (out.size() != textStart) out += ' ';
            out += words[(seed >> 16) % (sizeof words / sizeof *words)];
        }
        out += "\"}";
    }
    out += "],\"speakers\":[{\"id\":\"SPK-1\",\"name\":\"Speaker 1\"},{\"id\":\"SPK-2\",\"name\":\"Speaker 2\"},"
           "{\"id\":\"SPK-3\",\"name\":\"Speaker 3\"}],\"voiceModel\":\"parakeet-tdt-0.6b-v3\"}";
    return out;
}

const std::string& reply() {
    static const std::string text = [] {
        std::size_t bytes = 64000000;
        if (const char* setting = std::getenv("PALAVOX_BENCH_REPLY_BYTES")) bytes = std::strtoull(setting, nullptr, 10);
        return makeReply(bytes);
    }();
    return text;
}

std::vector<std::uint8_t> replyBytes() { return std::vector<std::uint8_t>(reply().begin(), reply().end()); }

void BM_CopyReply(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(reply().size());
        std::memcpy(copy.data(), reply().data(), reply().size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().size()));
}

// Each iteration gets a fresh body, as each reply does; making it is not timed.
void BM_DecodeReply(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> body = replyBytes();
        state.ResumeTiming();
        const TranscriptionDetail transcript = decodeJSONText<TranscriptionDetail>(std::move(body));
        benchmark::DoNotOptimize(transcript.segments.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().size()));
}

void BM_DecodeReplyTree(benchmark::State& state) {
    for (auto _ : state) {
        const TranscriptionDetail transcript = decodeJSON<TranscriptionDetail>(parseJSON(reply()));
        benchmark::DoNotOptimize(transcript.segments.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().size()));
}

void writeFormat(benchmark::State& state, ExportFormat format) {
    const TranscriptionDetail transcript = decodeJSONText<TranscriptionDetail>(std::string_view(reply()));
    std::size_t bytes = 0;
    const TextSink sink = [&bytes](std::string_view piece) {
        benchmark::DoNotOptimize(piece.data());
        benchmark::ClobberMemory();
        bytes += piece.size();
    };
    for (auto _ : state) {
        bytes = 0;
        Formatters::render(transcript, format, sink);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_WriteJSON(benchmark::State& state) { writeFormat(state, ExportFormat::json); }
void BM_WriteText(benchmark::State& state) { writeFormat(state, ExportFormat::txt); }

BENCHMARK(BM_CopyReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeReplyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
