// SPDX-License-Identifier: Apache-2.0
#include "api/FakeContent.h"

#include "http/HttpMessage.h"

#include <array>

namespace standin {

namespace {

constexpr std::array<const char*, 12> sentences{
    "Let's go through the agenda before we dive into the details.",
    "The numbers from last quarter look better than we expected.",
    "We still need a decision on the launch date.",
    "Could you share the slides after the call?",
    "I think the onboarding flow needs another round of testing.",
    "Support tickets dropped after the last update.",
    "Let's schedule a follow-up for next Tuesday.",
    "The new microphone makes a real difference in the recordings.",
    "Please send me the draft by the end of the day.",
    "We should ask the design team for feedback first.",
    "That covers everything on my list for today.",
    "Thanks everyone, talk to you next week.",
};

}  // namespace

// The name and the seed fully decide the output, so the same pair always gives the same lines; any
// change to the order or number of next() calls changes every transcript.
std::vector<TimedLine> fakeTranscript(const std::string& sourceName, std::uint64_t seed) {
    std::uint64_t state = http::fnv1a(sourceName, http::fnv1a(std::to_string(seed)));
    auto next = [&state] {
        // A 64-bit linear congruential step that wraps modulo 2^64; returning the top 31 bits
        // avoids the weak low bits of such a generator.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    // Gives 3 to 6 lines.
    const std::size_t count = 3 + next() % 4;
    const bool twoSpeakers = next() % 2 == 0;
    std::vector<TimedLine> lines;
    std::int64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        TimedLine line;
        line.start = at;
        // Each line lasts 2500 to 6499 ms and starts where the previous one ended, so the lines
        // leave no gaps.
        line.end = at + 2500 + static_cast<std::int64_t>(next() % 4000);
        // Only the false branch draws a number, so the first line uses none.
        line.text = i == 0 ? "This is the transcript of " +
                                 (sourceName.empty() ? std::string("an untitled recording") : sourceName) + "."
                           : sentences[next() % sentences.size()];
        // With two speakers the lines alternate Speaker 1, Speaker 2, Speaker 1 and so on.
        line.speaker = "Speaker " + std::to_string(twoSpeakers ? i % 2 + 1 : 1);
        at = line.end;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string plainText(const std::vector<TimedLine>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += ' ';
        text += line.text;
    }
    return text;
}

std::string fakeSummary(const Recording& recording, const std::string& instruction,
                        const std::optional<std::string>& language) {
    std::string text = "Summary of \"" + recording.name + "\" (" + instruction + ")";
    if (language && !language->empty()) text += " in " + *language;
    text += ":";
    std::size_t shown = 0;
    for (const auto& segment : recording.segments) {
        // The post-increment breaks on the fourth segment, so at most three are listed; with 5
        // segments the text gets three bullets and then "and 2 more points".
        if (shown++ == 3) break;
        text += "\n- " + (segment.speaker ? segment.speaker->name + ": " : std::string()) + segment.text;
    }
    if (recording.segments.size() > 3) {
        text += "\n- and " + std::to_string(recording.segments.size() - 3) + " more points";
    }
    return text;
}

}  // namespace standin
