// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/Quality.h>

#include <span>
#include <string_view>

namespace MediaGrabApi {
namespace {

// Each array is joined with '/' into one selector, so its order is the order of preference and its
// last entry is the widest fallback.
constexpr std::string_view highSelectors[] = {
    "bestvideo[vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']",
    "best[vcodec~='^(avc|hvc1|hev1)'][acodec~='^(mp4a|aac|alac)']",
    "bestvideo[ext=mp4][vcodec!^=vp][vcodec!^=av01]+bestaudio[ext=m4a]",
    "best[ext=mp4][vcodec!^=vp][vcodec!^=av01]",
    "best[ext=mp4]",
};

// The first four high alternatives limited to 480 lines, then the first high alternative
// without the limit, then the last resort.
constexpr std::string_view lowSelectors[] = {
    "bestvideo[height<=480][vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']",
    "best[height<=480][vcodec~='^(avc|hvc1|hev1)'][acodec~='^(mp4a|aac|alac)']",
    "bestvideo[height<=480][ext=mp4][vcodec!^=vp][vcodec!^=av01]+bestaudio[ext=m4a]",
    "best[height<=480][ext=mp4][vcodec!^=vp][vcodec!^=av01]",
    "bestvideo[vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']",
    "best[ext=mp4]",
};

constexpr std::string_view audioOnlySelectors[] = {
    "bestaudio[acodec~='^(mp4a|aac|alac)']",
    "bestaudio[ext=m4a]",
    "bestaudio*[acodec~='^(mp4a|aac|alac)']",
    "best[ext=m4a]",
};

// Puts '/' only between entries, with none leading or trailing: {"a","b","c"} gives "a/b/c", and
// an empty span gives "".
std::string joinAlternatives(std::span<const std::string_view> selectors) {
    std::string joined;
    for (std::string_view selector : selectors) {
        if (!joined.empty()) joined += '/';
        joined += selector;
    }
    return joined;
}

// Indexes by the enumeration's underlying value, so both Case enumerations must keep high, low and
// audioOnly as 0, 1 and 2 in this order, and the index must stay below 3.
constexpr std::string_view rawValueOf(std::uint8_t index) noexcept {
    constexpr std::string_view rawValues[] = {"high", "low", "audioOnly"};
    return rawValues[index];
}

// Scans allCases in order, comparing case-sensitively: "low" gives low, while "Low" or "" give
// none.
template <typename Enumeration>
std::optional<Enumeration> caseWithRawValue(std::string_view rawValue) noexcept {
    for (Enumeration candidate : Enumeration::allCases) {
        if (candidate.rawValue() == rawValue) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Quality> Quality::fromRawValue(std::string_view rawValue) noexcept {
    return caseWithRawValue<Quality>(rawValue);
}

std::string_view Quality::rawValue() const noexcept { return rawValueOf(static_cast<std::uint8_t>(case_)); }

// Goes through the preset of the same name, so Quality and FormatPreset share one selector table
// and cannot drift apart.
std::string Quality::formatString() const { return FormatPreset(*this).formatString(); }

std::string_view Quality::fileExtension() const noexcept { return FormatPreset(*this).fileExtension(); }

std::optional<FormatPreset> FormatPreset::fromRawValue(std::string_view rawValue) noexcept {
    return caseWithRawValue<FormatPreset>(rawValue);
}

std::string_view FormatPreset::rawValue() const noexcept { return rawValueOf(static_cast<std::uint8_t>(case_)); }

// Joins the chosen array afresh on each call and returns a new string; callers that need it often
// should keep their own copy.
std::string FormatPreset::formatString() const {
    switch (case_) {
        case Case::high: return joinAlternatives(highSelectors);
        case Case::low: return joinAlternatives(lowSelectors);
        case Case::audioOnly: return joinAlternatives(audioOnlySelectors);
    }
    return joinAlternatives(highSelectors);  // unreachable: every case is handled above
}

// The high and low cases share "mp4", and only audioOnly gives "m4a".
std::string_view FormatPreset::fileExtension() const noexcept {
    switch (case_) {
        case Case::high:
        case Case::low: return "mp4";
        case Case::audioOnly: return "m4a";
    }
    return "mp4";  // unreachable: every case is handled above
}

}  // namespace MediaGrabApi
