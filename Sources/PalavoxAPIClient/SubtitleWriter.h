// SPDX-License-Identifier: Apache-2.0
#pragma once
// SubRip and WebVTT documents built from numbered cues.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PalavoxAPI {

// A cue time split into its display parts.
struct SubtitleTime {
    std::uint64_t hours = 0;
    std::uint64_t minutes = 0;
    std::uint64_t seconds = 0;
    std::uint64_t milliseconds = 0;
    double secondsValue = 0;  // the seconds value the time was made from

    // Splits a time in seconds. A value that is a whole number of milliseconds
    // keeps exactly those milliseconds (4.1 s gives 100 ms, not 099); anything
    // finer is truncated. Values without a time form are clamped: negative or
    // NaN to zero, 2^64 s or more (or +inf) to the largest representable time.
    static SubtitleTime fromSeconds(double seconds);
};

struct SubtitleCue {
    std::size_t number = 0;
    SubtitleTime start;
    SubtitleTime end;
    std::string text;
};

// The ordering of cues: by start time, NaN first (a strict weak order for any values).
bool subtitleStartsBefore(double a, double b) noexcept;

// What srt() and vtt() write ahead of a cue's text, for writers that keep the texts elsewhere:
// SubRip "<number>\n<start> --> <end>\n", WebVTT "\n<start> --> <end>\n".
void appendSrtCueHead(std::string& out, std::size_t number, const SubtitleTime& start, const SubtitleTime& end);
void appendVttCueHead(std::string& out, const SubtitleTime& start, const SubtitleTime& end);

class SubtitleDocument {
  public:
    SubtitleDocument() = default;
    // The cues are put in start order at once (stable: equal starts keep their order).
    explicit SubtitleDocument(std::vector<SubtitleCue> cues);

    const std::vector<SubtitleCue>& cues() const noexcept { return cues_; }

    // Empty document: empty text. Each cue ends with one line feed; cues are
    // separated by one empty line.
    std::string srt() const;
    // "WEBVTT" and two line feeds, then each cue as an empty identifier line,
    // the time line and the text followed by two line feeds.
    std::string vtt() const;

  private:
    std::vector<SubtitleCue> cues_;
};

}  // namespace PalavoxAPI
