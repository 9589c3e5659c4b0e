// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/Quality.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using MediaGrabApi::FormatPreset;
using MediaGrabApi::Quality;

namespace {

// The five alternatives, separated by '/', are tried in order. They go from separate streams
// filtered by codec, down to any mp4 as the last resort.
const std::string highSelector =
    "bestvideo[vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']"
    "/best[vcodec~='^(avc|hvc1|hev1)'][acodec~='^(mp4a|aac|alac)']"
    "/bestvideo[ext=mp4][vcodec!^=vp][vcodec!^=av01]+bestaudio[ext=m4a]"
    "/best[ext=mp4][vcodec!^=vp][vcodec!^=av01]"
    "/best[ext=mp4]";

// This is the first four high alternatives with a 480-line height cap, then high's uncapped first
// alternative, then any mp4, six in all.
const std::string lowSelector =
    "bestvideo[height<=480][vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']"
    "/best[height<=480][vcodec~='^(avc|hvc1|hev1)'][acodec~='^(mp4a|aac|alac)']"
    "/bestvideo[height<=480][ext=mp4][vcodec!^=vp][vcodec!^=av01]+bestaudio[ext=m4a]"
    "/best[height<=480][ext=mp4][vcodec!^=vp][vcodec!^=av01]"
    "/bestvideo[vcodec~='^(avc|hvc1|hev1)']+bestaudio[acodec~='^(mp4a|aac|alac)']"
    "/best[ext=mp4]";

// Four alternatives that all select audio. The preset's file extension is m4a rather than mp4.
const std::string audioOnlySelector =
    "bestaudio[acodec~='^(mp4a|aac|alac)']/bestaudio[ext=m4a]/bestaudio*[acodec~='^(mp4a|aac|alac)']/best[ext=m4a]";

// Splits at every '/' and keeps empty pieces, so "a/b/" gives "a", "b" and "". There is no
// escaping, which works because none of the selectors here has a '/' inside brackets.
std::vector<std::string> alternatives(const std::string& selector) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // start moves just past each slash that is found. The piece after the last slash, or the whole
    // text when there is none, is added after the loop.
    for (std::size_t slash; (slash = selector.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(selector.substr(start, slash - start));
    parts.push_back(selector.substr(start));
    return parts;
}

// One row per preset: the Quality and FormatPreset of the same name, with the expected raw value,
// selector, extension and number of alternatives.
struct PresetCase {
    Quality quality;
    FormatPreset preset;
    std::string rawValue;
    std::string formatString;
    std::string fileExtension;
    std::size_t alternatives;
    friend void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.rawValue; }
};

class PresetTable : public ::testing::TestWithParam<PresetCase> {};

// Besides exact text equality, the alternative count (5, 6 and 4) checks the '/' structure
// separately.
TEST_P(PresetTable, FormatPresetHasItsExactSelectorAndExtension) {
    const auto& c = GetParam();
    EXPECT_EQ(c.preset.formatString(), c.formatString);
    EXPECT_EQ(c.preset.fileExtension(), c.fileExtension);
    EXPECT_EQ(c.preset.rawValue(), c.rawValue);
    EXPECT_EQ(alternatives(c.preset.formatString()).size(), c.alternatives);
}

// A Quality converts to the preset of the same name and gives the same selector, extension and raw
// value as that preset.
TEST_P(PresetTable, QualityTakesThePresetOfTheSameName) {
    const auto& c = GetParam();
    EXPECT_EQ(FormatPreset(c.quality), c.preset);
    EXPECT_EQ(c.quality.formatString(), c.formatString);
    EXPECT_EQ(c.quality.fileExtension(), c.fileExtension);
    EXPECT_EQ(c.quality.rawValue(), c.rawValue);
}

// fromRawValue is the inverse of rawValue for both types.
TEST_P(PresetTable, RawValueRoundTrips) {
    const auto& c = GetParam();
    EXPECT_EQ(Quality::fromRawValue(c.rawValue), c.quality);
    EXPECT_EQ(FormatPreset::fromRawValue(c.rawValue), c.preset);
}

// Clearing one returned text must leave later calls unchanged; each call gives the full selector
// again.
TEST_P(PresetTable, EveryCallBuildsAnEqualFreshText) {
    const auto& c = GetParam();
    auto first = c.preset.formatString();
    first.clear();
    EXPECT_EQ(c.preset.formatString(), c.formatString);
}

INSTANTIATE_TEST_SUITE_P(AllCases, PresetTable,
                         ::testing::Values(PresetCase{Quality::high, FormatPreset::high, "high", highSelector, "mp4",
                                                      5},
                                           PresetCase{Quality::low, FormatPreset::low, "low", lowSelector, "mp4", 6},
                                           PresetCase{Quality::audioOnly, FormatPreset::audioOnly, "audioOnly",
                                                      audioOnlySelector, "m4a", 4}),
                         [](const auto& testInfo) { return testInfo.param.rawValue; });

// Index 5 is the last resort, index 4 is high's first alternative with no height limit, and
// indexes 0 to 3 all carry the cap.
TEST(FormatPreset, LowEndsWithTheLastResortAndItsFifthAlternativeHasNoHeightLimit) {
    const auto parts = alternatives(FormatPreset::low.formatString());
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[5], "best[ext=mp4]");
    EXPECT_EQ(parts[4].find("height"), std::string::npos);
    EXPECT_EQ(parts[4], alternatives(FormatPreset::high.formatString())[0]);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(parts[i].find("[height<=480]"), std::string::npos) << i;
}

// The cap goes right after the leading word: 9 characters for "bestvideo", otherwise 4 for "best".
// For example, "best[ext=mp4]..." becomes "best[height<=480][ext=mp4]...".
TEST(FormatPreset, LowFirstFourAreHighWithTheHeightLimitAfterTheLeadingWord) {
    const auto high = alternatives(FormatPreset::high.formatString());
    const auto low = alternatives(FormatPreset::low.formatString());
    for (std::size_t i = 0; i < 4; ++i) {
        std::string expected = high[i];
        const std::size_t word = expected.starts_with("bestvideo") ? 9 : 4;
        expected.insert(word, "[height<=480]");
        EXPECT_EQ(low[i], expected) << i;
    }
}

class UnknownRawValue : public ::testing::TestWithParam<std::string> {};

// Unknown text gives an empty optional from both parsers rather than an error.
TEST_P(UnknownRawValue, GivesNone) {
    EXPECT_EQ(Quality::fromRawValue(GetParam()), std::nullopt);
    EXPECT_EQ(FormatPreset::fromRawValue(GetParam()), std::nullopt);
}

// The cases cover wrong case, empty text, surrounding spaces, an unknown word, and "low" followed
// by a NUL character. The length-4 constructor keeps that NUL, so the text must not match "low".
INSTANTIATE_TEST_SUITE_P(CaseSensitiveAndExact, UnknownRawValue,
                         ::testing::Values("AudioOnly", "audioonly", "High", "", "high ", " low", "medium",
                                           std::string("low\0", 4)),
                         [](const auto& testInfo) { return "text" + std::to_string(testInfo.index); });

// allCases lists high, low and audioOnly in that order, and value() exposes the underlying enum
// case.
TEST(Quality, AllCasesInDeclarationOrder) {
    EXPECT_EQ(Quality::allCases.size(), 3u);
    EXPECT_EQ(Quality::allCases[0], Quality::high);
    EXPECT_EQ(Quality::allCases[1], Quality::low);
    EXPECT_EQ(Quality::allCases[2], Quality::audioOnly);
    EXPECT_EQ(Quality::high.value(), Quality::Case::high);
    EXPECT_EQ(Quality::audioOnly.value(), Quality::Case::audioOnly);
}

TEST(FormatPreset, AllCasesInDeclarationOrder) {
    EXPECT_EQ(FormatPreset::allCases.size(), 3u);
    EXPECT_EQ(FormatPreset::allCases[0], FormatPreset::high);
    EXPECT_EQ(FormatPreset::allCases[1], FormatPreset::low);
    EXPECT_EQ(FormatPreset::allCases[2], FormatPreset::audioOnly);
}

// Inserting low a second time leaves 3 elements, so equal values hash and compare equal. A
// FormatPreset built from audioOnly equals the stored audioOnly preset.
TEST(Quality, EqualityAndHashingTellCasesApart) {
    std::unordered_set<Quality> qualities(Quality::allCases.begin(), Quality::allCases.end());
    qualities.insert(Quality::low);
    EXPECT_EQ(qualities.size(), 3u);
    EXPECT_NE(Quality::high, Quality::low);

    std::unordered_set<FormatPreset> presets(FormatPreset::allCases.begin(), FormatPreset::allCases.end());
    presets.insert(FormatPreset(Quality::audioOnly));
    EXPECT_EQ(presets.size(), 3u);
}

}  // namespace
